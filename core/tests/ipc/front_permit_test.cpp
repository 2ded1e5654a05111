// The front permit of a quiet instance: raising the window is held outside
// the permit, with one log line per kind of request.
#include <gtest/gtest.h>

#include "ipc/front_permit.hpp"
#include "support/app_log.hpp"

namespace sorvin {
namespace {

TEST(FrontPermit, HeldOutsideThePermitAndLoggedOncePerKind) {
    test::app_log_path();
    const std::string program_line = "[window] a test window: not brought to the front (FM-WINDOW-1200)";
    const std::string webview_line = "[window] a test window: a webview's request for the front held (FM-WINDOW-1440)";
    const std::uint64_t now = unix_now_ms();
    front_allow_until(0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(front_request_allowed(FrontRequest::program, now));
        EXPECT_FALSE(front_request_allowed(FrontRequest::webview, now));
    }
    EXPECT_EQ(test::log_lines_with("FM-WINDOW-1200"), std::vector<std::string>{program_line});
    EXPECT_EQ(test::log_lines_with("FM-WINDOW-1440"), std::vector<std::string>{webview_line});

    // A region capture lets requests through for 1,500 ms.
    front_allow_until(now + 1500);
    EXPECT_EQ(front_allowed_until(), now + 1500);
    EXPECT_TRUE(front_request_allowed(FrontRequest::program, now));
    EXPECT_TRUE(front_request_allowed(FrontRequest::webview, now + 1499));
    EXPECT_FALSE(front_request_allowed(FrontRequest::webview, now + 1500));
    front_allow_until(0);
    EXPECT_EQ(test::log_lines_with("FM-WINDOW").size(), 2u);
}

}  // namespace
}  // namespace sorvin
