// A silent stub says once that its area is not built.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "config/not_built.hpp"
#include "support/app_log.hpp"

namespace sorvin {
namespace {

// Eight threads and two calls in a row all report areas under the same tag, and each area's
// message is expected in the log exactly once.
TEST(NotBuilt, EachAreaAndWhatIsLoggedOnceEvenFromManyThreads) {
    (void)test::app_log_path();
    std::vector<std::thread> callers;
    // The threads race on the same text, so the once-only rule must hold under concurrent first
    // calls.
    for (int i = 0; i < 8; ++i) callers.emplace_back([] { not_built("nbtest", "the sync of the settings"); });
    for (auto& t : callers) t.join();
    not_built("nbtest", "the hook files");
    not_built("nbtest", "the hook files");
    // The logged form is "[tag] not built in this program yet: " followed by the text of the area.
    EXPECT_EQ(test::log_lines_with("[nbtest] not built in this program yet: the sync of the settings").size(), 1u);
    EXPECT_EQ(test::log_lines_with("[nbtest] not built in this program yet: the hook files").size(), 1u);
}

}  // namespace
}  // namespace sorvin
