/*
 * Tests three path and text helpers. space_trim strips whitespace from both ends of a UTF-8
 * string. expand_tilde turns a leading tilde into a given home folder. home_folder_checked moves a
 * path found in another user's home onto the same place under this home, but only when that user's
 * folder is surely missing and the target folder exists here. The HomeFolderChecked fixture gives
 * each test a fresh temporary home and a user name that cannot exist, so the "missing" condition
 * holds without touching real accounts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "hireguard/hireguard.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using test::TempDir;
using test::write_file;

// The expected outputs judge whitespace by whole UTF-8 code points at either end only. U+0085 and
// U+200B count as text, and a byte that is not valid UTF-8 stops the trim like any other
// non-space.
TEST(SpaceTrim, RemovesTheSpacesOfEveryKindAtBothEndsOnly) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ASCII blanks and controls", " \t\n\v\f\rx y\r\n", "x y"},
        {"no-break space and ideographic space", "\xc2\xa0" "x" "\xe3\x80\x80", "x"},
        {"the en quad to the hair space", "\xe2\x80\x80\xe2\x80\x8a" "x", "x"},
        {"line and paragraph separators", "\xe2\x80\xa8x\xe2\x80\xa9", "x"},
        {"narrow no-break, medium mathematical and ogham spaces", "\xe2\x80\xaf\xe2\x81\x9f\xe1\x9a\x80x", "x"},
        {"the byte-order mark", "\xef\xbb\xbfx\xef\xbb\xbf", "x"},
        {"U+0085 is kept", "\xc2\x85x\xc2\x85", "\xc2\x85x\xc2\x85"},
        {"the zero-width space U+200B is kept", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
        {"only spaces", " \xc2\xa0 ", ""},
        {"inner spaces stay", "a \xc2\xa0 b", "a \xc2\xa0 b"},
        {"bytes that are not UTF-8 are kept", " \xff ", "\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(space_trim(c.in), c.out) << c.what;
}

// The input is trimmed before the tilde check, so an empty or all-blank path counts as a bare "~"
// and becomes the home. Only "~" alone or a "~/" prefix is replaced, and a trailing slash is kept.
// "~other" and a tilde in any later position stay literal.
TEST(ExpandTilde, OnlyALeadingTildeBecomesTheHomeFolder) {
    struct Case {
        std::string path;
        std::string out;
    };
    const Case cases[] = {
        {"  ~  ", "/home/me"},
        {"", "/home/me"},
        {"\t\n", "/home/me"},
        {"~", "/home/me"},
        {"~/work", "/home/me/work"},
        {" ~/work/a b ", "/home/me/work/a b"},
        {"~/", "/home/me/"},
        {"~other/x", "~other/x"},
        {"/tmp/x", "/tmp/x"},
        {"/tmp/~/x", "/tmp/~/x"},
        {"work/~", "work/~"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_tilde(c.path, "/home/me"), c.out) << "[" << c.path << "]";
}

// The user name carries the process id, so parallel test runs never pick the same name.
class HomeFolderChecked : public ::testing::Test {
protected:
    // A user name that no machine has, so its home folder surely does not exist.
    std::string other = "sorvin-nobody-" + std::to_string(::getpid());
    TempDir home;
};

// Doubled and trailing slashes are tolerated. Any "." or ".." segment, a prefix other than /Users
// or /home (lowercase /users included), a relative path, or a target missing here all leave the
// input exactly as given.
TEST_F(HomeFolderChecked, APathInAnotherUsersHomeMovesIntoThisOneWhenTheFolderIsHere) {
    fs::create_directories(home / "projects" / "app");
    struct Case {
        std::string path;
        fs::path out;
    };
    const Case cases[] = {
        {"/Users/" + other + "/projects/app", home / "projects" / "app"},
        {"/home/" + other + "/projects/app", home / "projects" / "app"},
        {"/home/" + other + "/projects/app/", home / "projects" / "app"},
        {"/home/" + other + "//projects//app", home / "projects" / "app"},
        {"/Users/" + other, home.path()},
        {"/home/" + other, home.path()},
        // Nothing of that name here: left as it was.
        {"/Users/" + other + "/projects/gone", "/Users/" + other + "/projects/gone"},
        {"/Users/Shared/projects/app", "/Users/Shared/projects/app"},
        {"/Users/" + other + "/../" + other + "/projects/app", "/Users/" + other + "/../" + other + "/projects/app"},
        {"/Users/" + other + "/./projects/app", "/Users/" + other + "/./projects/app"},
        {"/Users/" + other + "/projects/../projects/app", "/Users/" + other + "/projects/../projects/app"},
        {"/Volumes/" + other + "/projects/app", "/Volumes/" + other + "/projects/app"},
        {"Users/" + other + "/projects/app", "Users/" + other + "/projects/app"},
        {"/users/" + other + "/projects/app", "/users/" + other + "/projects/app"},
    };
    for (const auto& c : cases) EXPECT_EQ(home_folder_checked(c.path, home.path()), c.out) << c.path;
}

// A regular file at the target does not count; the target must be a directory.
TEST_F(HomeFolderChecked, AFileIsNotAFolderToMoveInto) {
    write_file(home / "notes", "a file");
    std::string path = "/home/" + other + "/notes";
    EXPECT_EQ(home_folder_checked(path, home.path()), fs::path(path));
}

// With no home (nullopt), nothing is rewritten, even though the matching folder exists.
TEST_F(HomeFolderChecked, WithoutAHomeFolderNothingMoves) {
    fs::create_directories(home / "projects");
    std::string path = "/home/" + other + "/projects";
    EXPECT_EQ(home_folder_checked(path, std::nullopt), fs::path(path));
}

// The rewrite needs the other user's folder to be confirmed missing. A real folder under /home
// keeps its path, and so does a lookup that fails because a parent is a regular file.
TEST_F(HomeFolderChecked, APathThatExistsOrCannotBeLookedUpStaysEvenInAnotherUsersHome) {
    // A real other user's folder needs a writable /home, as on the build machines.
    std::string name = "sorvin-test-" + std::to_string(::getpid());
    fs::path real = fs::path("/home") / name;
    fs::path blocked = fs::path("/home") / (name + "-file");
    std::error_code ec;
    // create_directories also returns false when the folder is left over from an earlier run,
    // which skips the test too.
    if (!fs::create_directories(real / "projects", ec) || ec) GTEST_SKIP() << "/home is not writable here";
    write_file(blocked, "a file where a home folder would be");
    fs::create_directories(home / "projects");
    EXPECT_EQ(home_folder_checked(real / "projects", home.path()), real / "projects");
    // The lookup fails with "not a folder" rather than "missing".
    EXPECT_EQ(home_folder_checked(blocked / "projects", home.path()), blocked / "projects");
    // The error_code overloads keep a cleanup failure from throwing out of the test.
    fs::remove_all(real, ec);
    fs::remove(blocked, ec);
}

// /root/<rest> is handled like /home/<name>/<rest>: the part after it moves under this home.
TEST_F(HomeFolderChecked, TheAdministratorsHomeCountsAsAnotherUsersHome) {
    fs::path path = "/root/sorvin-missing-" + other;
    struct stat st {};
    // Runs only when stat fails with exactly ENOENT. A permission error such as EACCES means the
    // folder cannot be confirmed missing, so the case would not apply.
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) GTEST_SKIP() << "/root cannot be looked into here";
    fs::create_directories(home / ("sorvin-missing-" + other));
    EXPECT_EQ(home_folder_checked(path, home.path()), home / ("sorvin-missing-" + other));
}

}  // namespace
}  // namespace sorvin
