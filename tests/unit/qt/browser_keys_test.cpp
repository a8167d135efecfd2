/*
 * Feeds key and modifier pairs to is_browser_shortcut and checks which ones count as the browser's
 * own. Finding, printing, reloading, zooming, developer tools and page source do; editing keys,
 * plain typing and cursor movement don't, so the page still receives them.
 */
#include "framework/qt/browser_keys.hpp"

#include <gtest/gtest.h>

namespace qor::fw::qt {
namespace {

struct KeyCase {
  const char* name;
  int key;
  Qt::KeyboardModifiers modifiers;
  bool browser_shortcut;
};

class BrowserKeys : public ::testing::TestWithParam<KeyCase> {};

// The case's name is printed on failure, since the key and modifiers would show up as bare
// numbers.
TEST_P(BrowserKeys, SwallowsOnlyTheBrowsersShortcuts) {
  EXPECT_EQ(is_browser_shortcut(GetParam().key, GetParam().modifiers), GetParam().browser_shortcut)
      << GetParam().name;
}

constexpr auto kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Modifiers decide as much as the key: R counts with Ctrl or Ctrl+Shift but not with Shift alone,
// and F not with Alt. The keypad flag on top of Ctrl must not hide the zoom shortcut.
INSTANTIATE_TEST_SUITE_P(
    Keys, BrowserKeys,
    ::testing::Values(
        KeyCase{"find", Qt::Key_F, kCtrl, true}, KeyCase{"print", Qt::Key_P, kCtrl, true},
        KeyCase{"reload F5", Qt::Key_F5, Qt::NoModifier, true},
        KeyCase{"reload Ctrl+R", Qt::Key_R, kCtrl, true},
        KeyCase{"hard reload", Qt::Key_R, kCtrlShift, true},
        KeyCase{"zoom in", Qt::Key_Plus, kCtrlShift, true},
        KeyCase{"zoom out", Qt::Key_Minus, kCtrl, true},
        KeyCase{"zoom reset", Qt::Key_0, kCtrl, true},
        KeyCase{"devtools F12", Qt::Key_F12, Qt::NoModifier, true},
        KeyCase{"devtools Ctrl+Shift+I", Qt::Key_I, kCtrlShift, true},
        KeyCase{"view source", Qt::Key_U, kCtrl, true}, KeyCase{"copy", Qt::Key_C, kCtrl, false},
        KeyCase{"paste", Qt::Key_V, kCtrl, false}, KeyCase{"cut", Qt::Key_X, kCtrl, false},
        KeyCase{"select all", Qt::Key_A, kCtrl, false}, KeyCase{"undo", Qt::Key_Z, kCtrl, false},
        KeyCase{"redo", Qt::Key_Z, kCtrlShift, false},
        KeyCase{"typing f", Qt::Key_F, Qt::NoModifier, false},
        KeyCase{"typing R", Qt::Key_R, Qt::ShiftModifier, false},
        KeyCase{"Alt+F", Qt::Key_F, Qt::AltModifier, false},
        KeyCase{"arrows", Qt::Key_Left, kCtrl, false},
        KeyCase{"keypad zoom out", Qt::Key_Minus, kCtrl | Qt::KeypadModifier, true}));

}  // namespace
}  // namespace qor::fw::qt
