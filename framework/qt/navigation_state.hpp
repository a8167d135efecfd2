#pragma once

#include <cstdint>

namespace qor::fw::qt {

// Where a page stands between two documents, as its bridge learns it from the main-frame loads the
// web view reports (nothing tells when a navigation commits its document):
//
//   state              | what arrives                        | answers and events
//   settled            | calls with the current token        | sent at once
//   loading (a load    | a new document, taking a token;     | held: dropped once a document
//   started, no token  | calls of the old token, answered    | takes its token, sent when the
//   taken since)       |                                     | load ends leaving the old one
//   program navigating | nothing: no token handed out, every | dropped: a new epoch begins as
//   (until its load    | call dropped                        | the navigation is issued and
//   ends)              |                                     | as its load ends
//
// A load ends leaving the old document when it was a download, a 204, or refused or stopped. The
// page is settled then, yet the next document may still take a token.
class NavigationState {
 public:
  // The program navigates the page itself (window creation, a navigate operation).
  void program_navigates();
  void load_started();
  // A main-frame load ended; true when that ends the program's own navigation.
  bool load_ended();
  // A new document asks for its token: true when it may take one (the page settles once it has).
  bool document_opens();
  // Nothing is held any more: a document has taken its token, or the old one is still there.
  void settle();

  bool accepts_calls() const { return withheld_ == Withheld::No; }
  bool holding() const { return navigating_; }
  bool loads_pending() const { return loads_pending_ > 0; }
  // Tells one load from the next.
  std::uint64_t loads_started() const { return loads_started_; }

 private:
  enum class Withheld { No, UntilStart, UntilEnd };

  Withheld withheld_ = Withheld::No;
  bool load_since_open_ = false;
  bool navigating_ = false;
  std::uint64_t loads_started_ = 0;
  std::uint64_t loads_pending_ = 0;
};

}  // namespace qor::fw::qt
