// The group picker: a card listing the account's groups, one of which the
// user marks and confirms. The choice reaches the caller only through the
// on-selected action, as the id of the item chosen (two groups may share a
// name).
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async.hpp"
#include "widgets/templates/dialog_card.hpp"

namespace sv {

struct GroupChoice {
  std::string id;
  std::string name;
};

class GroupSelectionView : public DialogCard {
 public:
  using OnSelected = std::function<Task<void>(std::string groupId)>;

  GroupSelectionView(std::vector<GroupChoice> groups, OnSelected onSelected, std::function<void()> onCancel,
                     std::string title, double widthFactor);
  ~GroupSelectionView() override;

  const std::optional<std::string>& selectedId() const { return _selected; }
  bool busy() const { return _busy; }
  Gtk::Button& okButton() { return ok_; }

 private:
  void _select(const std::string& id);
  void _refresh();
  Task<void> _confirm();

  std::vector<GroupChoice> groups_;
  OnSelected onSelected_;
  std::function<void()> onCancel_;
  std::optional<std::string> _selected;
  bool _busy = false;
  Gtk::Button* cross_ = nullptr;
  std::vector<std::pair<Gtk::Button*, Gtk::Widget*>> items_;  // item and its check circle
  std::vector<Gtk::Label*> itemLabels_;
  Gtk::Overlay listLayer_;
  Gtk::Widget* busyCover_ = nullptr;
  Gtk::Button ok_;
  Gtk::Label okLabel_{"OK"};
  Gtk::Spinner okSpinner_;
  Scope scope_;
  Liveness liveness_;
};

}  // namespace sv
