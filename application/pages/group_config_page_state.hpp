// The state of the group configuration page: what the whole group plays and
// in which quality, how many members are online, the group's card, rename
// and delete. Pages never include each other; only the page's own file and
// its tests include this header.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/config_frame.hpp"
#include "pages/group_config_page.hpp"
#include "platform/clock.hpp"
#include "platform/ui/page.hpp"
#include "platform/ui/tone.hpp"
#include "services/stream_selection.hpp"
#include "widgets/stream_quality_settings.hpp"
#include "widgets/templates/spinner.hpp"

namespace sv {

// The stream state known for one member: only its quality.
struct GroupStreamConfig {
  std::optional<std::string> quality;
  bool operator==(const GroupStreamConfig&) const = default;
};

// One member of the group.
struct DeviceConfig {
  std::string macAddress;
  std::optional<GroupStreamConfig> stream;
  // At first the record's "connected" (false when absent); after a fetch,
  // whether the backend reported a stream for the member.
  bool connected = false;
  bool operator==(const DeviceConfig&) const = default;
};

class GroupConfigPageState : public config_frame::FrameState<GroupConfigPage> {
 public:
  GroupConfigPageState();
  ~GroupConfigPageState() override;

  void initState() override;
  Gtk::Widget* build() override;
  void dispose() override;
  bool _innerViewOpen() const override;

  // --- start and fetch
  void _initializeDeviceConfigs();
  Task<void> _getAccessToken();
  Task<void> _getDevicesStream();
  Task<void> _refreshDeviceData() override;

  // --- stream and quality
  std::string _getStreamQuality() const;
  std::optional<std::vector<std::string>> _availableQualityNames(
      const std::optional<std::string>& name = std::nullopt,
      const std::optional<std::string>& group = std::nullopt) const;
  Task<void> _changeStream(std::string name, std::string group);
  void _onQualityChanged(StreamQuality quality);
  // The answer to the change of choice number `choice`, which sent `name`,
  // `group` and `quality`, while the page is mounted.
  void _takeChangeAnswer(bool accepted, std::uint64_t choice, const std::string& name, const std::string& group,
                         const std::string& quality);
  int _connectedCount() const;

  // --- the card's callbacks, rename
  Task<void> _onDevicesUpdated();
  // Awaits the deletion, then reloads the application; runs to its end
  // whatever becomes of the page, and reloads only while the page is there.
  Task<void> _deleteGroup();
  void _renameGroup();

  // --- state
  std::string _groupName;
  std::vector<DeviceConfig> _deviceConfigs;
  Timer _changeTimer;
  std::shared_ptr<StreamCatalogue> _streams;
  std::string _currentStreamName;
  std::string _currentStreamGroup;
  std::optional<std::string> _currentQuality;

  // Persistent parts of the screen.
  StreamQualitySettings _quality;
  ui::PageHost _grid;
  // The group's card; made again only when the group's members or name
  // change, so its unsaved moves survive every other rebuild.
  const ui::PageHost* card() const { return _card.get(); }
  const std::string& cardKey() const { return _cardKey; }

 private:
  // What the screen goes back to when a change is refused: the last fetch
  // or accepted change.
  struct Confirmed {
    std::string name, group;
    std::optional<std::string> quality;
    std::vector<std::optional<GroupStreamConfig>> members;  // in member order
  };
  void _confirm();
  void _restoreConfirmed();
  Task<void> _start();
  // A choice waiting for its 500 ms, with the token it found; with none
  // while the token is still being read.
  struct Waiting {
    std::string token, name, group, quality;
    std::uint64_t choice = 0;
  };
  void _sendChange(Waiting change);
  void _showBar(const std::string& text, ui::Tone tone, std::int64_t durationMs);
  void _buildFrame();
  Gtk::Widget* _buildGroupHeader();
  Gtk::Widget* _buildCurrentStreamInfo();
  void _buildGroupDetails();
  void _buildInfoCard();
  void _updateGrid();

  Confirmed _confirmed;
  std::optional<Waiting> _waiting;
  std::uint64_t _choice = 0;  // counts the stream and quality choices

  Gtk::Box _loaded{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box _groupHeaderSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::EventBox _mainContent;
  Gtk::Box _details{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box _cardSlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _summarySlot{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _endSpace{Gtk::ORIENTATION_VERTICAL, 0};
  std::unique_ptr<ui::PageHost> _card;
  std::string _cardKey;
  std::string _gridKey;
};

}  // namespace sv
