// The sentence of every class of remote trouble, and the failure text a
// command answers with.
#include "remote/remote_error.hpp"

#include <gtest/gtest.h>

namespace sorvin {
namespace {

// Each class turns the host and parts into one sentence. For claude the first part chooses:
// missing, keychain, or nopath with a folder as second part; nopath alone or no parts read as not
// signed in.
TEST(RemoteError, EachClassHasItsSentence) {
    struct Case {
        const char* cls;
        std::vector<std::string> parts;
        const char* words;
    } cases[] = {
        {"unreachable", {"14:02:11"}, "studio has not been reachable since 14:02:11 \u2014 work waits"},
        {"identity", {}, "studio answered with another identity \u2014 nothing was sent"},
        {"key", {}, "studio refused this Mac's key"},
        {"desk", {"no ssh"}, "This Mac could not start the connection to studio: no ssh"},
        {"claude", {"missing"}, "sorvin on studio finds no claude program"},
        {"claude", {"keychain"},
         "Claude on studio cannot read its sign-in: the login keychain is locked for sorvin's session there"},
        {"claude", {"nopath", "/opt/bin"},
         "sorvin on studio does not find claude: it is in /opt/bin there, which a login shell's PATH does not include"},
        {"claude", {"nopath"}, "Claude is not signed in on studio"},
        {"claude", {}, "Claude is not signed in on studio"},
        {"paused", {}, "Remote work is switched off on studio"},
        {"version", {"1.2", "1.3"}, "studio runs another sorvin (1.2, here 1.3)"},
        {"full", {"disk"}, "studio is short of disk \u2014 nobody was hired"},
        {"notrunning", {}, "sorvin is not running on studio"},
        {"copying", {}, "studio is getting a copy of the project \u2014 hire again in a minute"},
        {"timeout", {}, "studio did not answer in time \u2014 nothing was changed"},
        {"refused", {"not a pair of this Mac"}, "studio refused: not a pair of this Mac"},
        {"fetch", {"ana", "3"}, "ana's work stays on studio (3 commits) \u2014 nothing was removed"},
        {"pairing", {"the code expired"}, "Pairing did not happen: the code expired"},
        {"off", {}, "Remote work is off on this Mac \u2014 the block on studio was not opened"},
        {"notbuilt", {}, "studio: this part of Remote work is not built yet"},
        // A class that is not one of the seventeen reads as a refusal.
        {"Off", {"odd"}, "studio refused: odd"},
    };
    for (const auto& c : cases) {
        // Classes are matched with case, so "Off" falls to the refusal sentence with its first
        // part.
        EXPECT_EQ(remote_error_words(remote_error_new(c.cls, "studio", c.parts)), c.words) << c.cls;
    }
    // Only the start of the gitname sentence is checked.
    EXPECT_TRUE(remote_error_words(remote_error_new("gitname", "studio", {"ana"}))
                    .starts_with("Nothing was started on studio: ana has no git name or email for this project. "
                                 "On studio run: git config --global user.name 'Your Name' && git config --global "
                                 "user.email '"));
}

// The value is compact JSON with the keys host, parts, remote and words in alphabetical order.
TEST(RemoteError, TheFailureTextHasItsFourKeysInOrderWithoutSpaces) {
    // An empty host is still put into the words, which leaves two spaces where it would go.
    EXPECT_EQ(remote_error_value(remote_error_new("off", "", {})),
              "{\"host\":\"\",\"parts\":[],\"remote\":\"off\",\"words\":"
              "\"Remote work is off on this Mac \u2014 the block on  was not opened\"}");
    // A quote in the host is escaped both in host and in words, and refused uses only the first
    // part, "a".
    EXPECT_EQ(remote_error_value(remote_error_new("refused", "h\"x", {"a", "b"})),
              "{\"host\":\"h\\\"x\",\"parts\":[\"a\",\"b\"],\"remote\":\"refused\",\"words\":\"h\\\"x refused: a\"}");
}

}  // namespace
}  // namespace sorvin
