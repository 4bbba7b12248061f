/*
 * Exercises AtomicFile, which collects the new content in a temporary file and puts it in the
 * target's place on commit(). The constructor creates the temporary and refuses targets it cannot
 * replace, write() fills it, and destruction without a commit removes it. Each test works in its
 * own temporary folder and compares the whole folder listing, so that a leftover shows up as well
 * as a wrong target. The PNG writers are run too, since their files must get the same permissions.
 */
#include "imageio/atomicfile.h"
#include "imageio/png.h"
#include "tests/support/files.h"
#include "tools/greypng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace raylight::imageio {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using tools::writeGreyPng;

class AtomicFileTest : public testing::Test {
protected:
    test::TemporaryFolder folder{"raylight-atomicfile"};
    std::string path = (folder.path() / "light.png").string();

    std::vector<std::string> entries() const { return test::folderEntries(folder.path()); }
    // Keeps the set-id and sticky bits along with the nine permission bits, so a stray one makes a
    // comparison fail. stat follows links, so for a link this is the mode of the file it names.
    mode_t mode() const {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }
};

// Restores the process's umask when the test ends.
class Umask {
public:
    // umask can only be read by setting it: the call returns the mask it replaces, which the
    // destructor puts back. The mask belongs to the whole process, so it would otherwise leak into
    // later tests.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

TEST_F(AtomicFileTest, TheTargetAppearsOnlyAtCommitAndTheTemporaryIsNamedBesideIt) {
    AtomicFile file(path);
    file.write(Bytes{1, 2, 3});
    const std::vector<std::string> during = entries();
    // Stops here on any other count, as during[0] is read next. One entry also means that the
    // target does not exist yet.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(std::regex_match(during[0], std::regex(R"(\.raylight-[A-Za-z0-9]{10}\.tmp)")))
        << during[0];
    EXPECT_EQ(folder.path() / during[0], fs::path(file.temporaryPath()));
    file.commit();
    EXPECT_EQ(entries(), std::vector<std::string>{"light.png"});
    EXPECT_EQ(test::readFile(path), (Bytes{1, 2, 3}));
}

TEST_F(AtomicFileTest, ANewFileTakesTheUmaskAndAnExistingOneKeepsItsMode) {
    struct Writer {
        const char* name;
        std::function<void(const std::string&)> write;
    };
    const std::vector<std::uint8_t> light(4 * 3 * 2, 200);
    const Writer writers[] = {{"light",
                               [&](const std::string& p) {
                                   writeLightPng(p, {light.data(), 3, 2, 12});
                               }},
                              {"grey",
                               [](const std::string& p) {
                                   writeGreyPng(p, {2, 2, {1, 2, 3, 4}});
                               }},
                              {"atomic file", [](const std::string& p) {
                                   AtomicFile file(p);
                                   file.write(Bytes{7});
                                   file.commit();
                               }}};
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        // The writer before leaves its file with mode 0751, which would be kept and hide what a
        // new file gets.
        fs::remove(path);
        {
            // A new file asks for 0666, and 0666 without the bits of 027 is 0640. The mask holds
            // for this first write only.
            const Umask mask(027);
            writer.write(path);
        }
        EXPECT_EQ(mode(), 0640u);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        writer.write(path);
        EXPECT_EQ(mode(), 0600u);
        // The execute bits never come from creating a plain file with 0666, so they can only have
        // been copied from the file being replaced.
        ASSERT_EQ(::chmod(path.c_str(), 0751), 0);
        writer.write(path);
        EXPECT_EQ(mode(), 0751u);
        EXPECT_EQ(entries(), std::vector<std::string>{"light.png"});
    }
}

// The set-id bits would let whoever runs the new content run it as the old file's owner.
TEST_F(AtomicFileTest, AnExistingFileKeepsItsOwnerWhereTheSystemAllowsItButNotItsSetIdBits) {
    // Only root may give a file to another user, so other users check just that the file stays
    // their own.
    const bool root = ::geteuid() == 0;
    for (const mode_t setId : {04000u, 02000u, 06000u}) {
        SCOPED_TRACE(setId);
        test::writeFile(path, Bytes{1});
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
        }
        // This has to follow chown, which may clear the set-id bits. With 04000 the file starts as
        // 04751 and must end as 0751.
        ASSERT_EQ(::chmod(path.c_str(), setId | 0751), 0);
        AtomicFile file(path);
        file.write(Bytes{2});
        file.commit();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, root ? 4321u : ::geteuid());
        EXPECT_EQ(info.st_gid, root ? 8765u : ::getegid());
        EXPECT_EQ(info.st_mode & 07777, 0751u);
        EXPECT_EQ(test::readFile(path), Bytes{2});
    }
}

// Both leftovers have names of the form that AtomicFile itself uses. Writing through the link
// would change the file elsewhere, so that file's content is checked too.
TEST_F(AtomicFileTest, TemporariesLeftByAKilledRunAreNeitherOpenedNorTaken) {
    // What a killed run might leave: a temporary file, and one that is a link to elsewhere.
    const Bytes stale{9, 9, 9};
    test::writeFile(folder.path() / ".raylight-AAAAAAAAAA.tmp", stale);
    const fs::path elsewhere = folder.path() / "elsewhere";
    test::writeFile(elsewhere, stale);
    fs::create_symlink(elsewhere, folder.path() / ".raylight-BBBBBBBBBB.tmp");
    // Each round needs a fresh temporary name beside the leftovers, and from the second round on
    // the target already exists.
    for (int i = 0; i < 20; ++i) {
        AtomicFile file(path);
        file.write(Bytes{1});
        file.commit();
    }
    EXPECT_EQ(test::readFile(path), Bytes{1});
    EXPECT_EQ(test::readFile(folder.path() / ".raylight-AAAAAAAAAA.tmp"), stale);
    EXPECT_EQ(test::readFile(elsewhere), stale);
    EXPECT_EQ(entries(),
              (std::vector<std::string>{".raylight-AAAAAAAAAA.tmp", ".raylight-BBBBBBBBBB.tmp",
                                        "elsewhere", "light.png"}));
}

TEST_F(AtomicFileTest, AnUncommittedFileLeavesNothingAndKeepsTheTarget) {
    test::writeFile(path, Bytes{5, 5});
    {
        // Leaving the block destroys the file without a commit, which must drop the temporary and
        // the 100000 bytes written to it.
        AtomicFile file(path);
        file.write(Bytes(100000, 1));
    }
    EXPECT_EQ(test::readFile(path), (Bytes{5, 5}));
    EXPECT_EQ(entries(), std::vector<std::string>{"light.png"});
}

TEST_F(AtomicFileTest, WhatCannotBeCreatedSaysSoAndLeavesNothing) {
    fs::create_directory(folder.path() / "taken.png");
    const std::string taken = (folder.path() / "taken.png").string();
    // A rename would put a plain file in place of the pipe.
    const std::string pipe = (folder.path() / "pipe.png").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string missing = (folder.path() / "no-such-folder" / "light.png").string();
    // The constructor itself must throw, before any content is written. The causes are the
    // system's own error texts, except for the pipe, which is refused for its file type. The last
    // case names the folder through a trailing slash.
    const std::pair<std::string, std::string> cases[] = {
        {taken, "Is a directory"},
        {pipe, "not a regular file"},
        {missing, "No such file or directory"},
        {std::string(), "No such file or directory"},
        {folder.path().string() + "/", "Is a directory"}};
    for (const auto& [target, cause] : cases) {
        try {
            AtomicFile file(target);
            ADD_FAILURE() << "created " << target;
        } catch (const ImageError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + target + "\": " + cause);
        }
    }
    // Neither a temporary nor the missing folder may have been created along the way.
    EXPECT_EQ(entries(), (std::vector<std::string>{"pipe.png", "taken.png"}));
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(AtomicFileTest, ThroughALinkTheFileItNamesIsReplacedAndTheLinkStays) {
    fs::create_directory(folder.path() / "real");
    const fs::path real = folder.path() / "real" / "light.png";
    test::writeFile(real, Bytes{1});
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // A relative link is resolved from the folder that holds it, not from the working directory,
    // so this names the file in "real".
    fs::create_symlink("real/light.png", path);
    AtomicFile file(path);
    // The temporary has to be in the real file's folder because a rename cannot cross file
    // systems, and a link may lead to another one. The expected folder is made canonical since the
    // path to the temporary folder may itself contain links.
    file.write(Bytes{2, 3});
    // The temporary file stands beside the file that is replaced.
    EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), fs::canonical(real.parent_path()));
    file.commit();
    // is_symlink looks at the path itself, while the reads and the mode check below go to the real
    // file. Renaming over the link would have left a plain file here and the old content in
    // "real".
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(test::readFile(real), (Bytes{2, 3}));
    EXPECT_EQ((fs::status(real).permissions() & fs::perms::mask), fs::perms(0640));
    EXPECT_EQ(entries(), (std::vector<std::string>{"light.png", "real"}));
    EXPECT_EQ(test::folderEntries(real.parent_path()), std::vector<std::string>{"light.png"});
}

} // namespace
} // namespace raylight::imageio
