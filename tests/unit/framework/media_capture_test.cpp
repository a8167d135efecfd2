// Microphone and camera only for the allowed origin's own top-level page and its frames of the
// same origin.
#include "framework/core/app/media_capture.hpp"

#include <gtest/gtest.h>

namespace qor::fw {
namespace {

TEST(MediaCapture, OnlyTheAllowedOriginInItsOwnTopLevelPage) {
  struct Case {
    const char* requesting;
    const char* top_level;
    const char* allowed;
    bool granted;
  };
  const Case cases[] = {
      // The service's page, and a frame of its own origin in it.
      {"https://qor.example/", "https://qor.example/app?ch=1#x", "https://qor.example", true},
      {"https://qor.example", "https://qor.example/", "https://qor.example", true},
      {"https://QOR.example:443/", "https://qor.example/app", "https://qor.example", true},
      {"https://qor.localhost:8443/", "https://qor.localhost:8443/app",
       "https://qor.localhost:8443", true},
      // Another origin as the top-level page.
      {"https://other.example/", "https://other.example/", "https://qor.example", false},
      {"https://qor.example.evil/", "https://qor.example.evil/", "https://qor.example", false},
      {"http://qor.example/", "http://qor.example/", "https://qor.example", false},
      {"https://qor.example:8443/", "https://qor.example:8443/", "https://qor.example", false},
      {"https://sub.qor.example/", "https://sub.qor.example/", "https://qor.example", false},
      // A frame of another origin in the service's page, whatever its allow attribute.
      {"https://other.example/", "https://qor.example/app", "https://qor.example", false},
      // A frame of the service's origin in another origin's page.
      {"https://qor.example/", "https://other.example/", "https://qor.example", false},
      // The program's own pages and anything unreadable.
      {"qor-app://localhost/", "qor-app://localhost/index.html", "https://qor.example", false},
      {"null", "https://qor.example/", "https://qor.example", false},
      {"", "https://qor.example/", "https://qor.example", false},
      {"https://qor.example/", "", "https://qor.example", false},
      {"data:text/html,x", "https://qor.example/", "https://qor.example", false},
      // No allowed origin: nobody.
      {"https://qor.example/", "https://qor.example/", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_capture_allowed(c.requesting, c.top_level, c.allowed), c.granted)
        << c.requesting << " in " << c.top_level << " (allowed " << c.allowed << ")";
  }
}

}  // namespace
}  // namespace qor::fw
