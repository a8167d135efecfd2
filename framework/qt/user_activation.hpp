#pragma once

#include <QObject>
#include <chrono>
#include <optional>

namespace qor::fw::qt {

// Sits on the widgets that take a web view's input and remembers the user's last click or key in
// its page, as a browser does before it lets a page take the focus. Only input from the window
// system counts, never anything a page or a tool can post. The program ceasing to be the active
// application ends it at once: a page never follows the user into another application. A grant
// (the user's click on a notification the page is told of) lasts its lifetime in any case.
// Main thread only.
class UserActivation : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kLifetime{5};

  explicit UserActivation(QObject* parent);

  bool recent() const;
  void grant();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::optional<std::chrono::steady_clock::time_point> granted_;
};

}  // namespace qor::fw::qt
