#pragma once

#include <QObject>
#include <chrono>
#include <optional>

namespace qor::fw::qt {

// Sits on the widgets that take a web view's input and remembers the user's last click or key in
// its page, as a browser does before it lets a page take the focus. Only input from the window
// system counts, never anything a page or a tool can post. The program ceasing to be the active
// application ends it at once: a page never follows the user into another application. A grant
// (the user's click on a notification the page is told of) lets the page bring its window forward
// for the same lifetime, but it is no act of the user in the page. Main thread only.
class UserActivation : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kLifetime{5};

  explicit UserActivation(QObject* parent);

  // The user's own click or key in the page a moment ago.
  bool user_acted() const;
  // The user acted in the page or was granted a moment ago: enough to take the focus.
  bool recent() const;
  void grant();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::optional<std::chrono::steady_clock::time_point> granted_;
};

}  // namespace qor::fw::qt
