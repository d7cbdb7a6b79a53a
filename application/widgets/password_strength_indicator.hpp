// The strength line, its bar and the requirement list shown under the
// password fields of the sign-up and password-change forms.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

namespace sv {

// A fresh managed view for the two fields' texts; an empty box for an empty
// password. `refusedPassword` as for passwordStrength().
Gtk::Widget* buildPasswordStrengthIndicator(const std::string& password, const std::string& confirmation,
                                            const std::optional<std::string>& refusedPassword = std::nullopt);

}  // namespace sv
