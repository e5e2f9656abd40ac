// What a path names, looked up before anything is opened.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/path_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace bytedist {
namespace {

using test_support::RunUnprivileged;
using test_support::TempDir;

TEST(CheckPath, SaysWhatThePathNames) {
    TempDir dir;
    const std::string file = dir.File("file", "bytes");
    ASSERT_EQ(::mkdir(dir.Path("folder").c_str(), 0700), 0);
    // Opening a FIFO for reading can block until a writer comes, so a check that opened its path
    // could hang here.
    ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(file.c_str(), dir.Path("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.Path("nothing").c_str(), dir.Path("dangling").c_str()), 0);
    // A link to itself never resolves, which gives ELOOP.
    ASSERT_EQ(::symlink(dir.Path("loop").c_str(), dir.Path("loop").c_str()), 0);
    struct Case {
        std::string path;
        PathKind kind;
        int error;
    };
    // Links are followed, so a link counts as what it leads to. ENOENT, ENOTDIR and ELOOP all mean
    // that no file can be there, while a name too long to look up is a failure.
    const Case cases[] = {
        {file, PathKind::kOrdinaryFile, 0},
        {dir.Path("link"), PathKind::kOrdinaryFile, 0},
        {dir.Path("folder"), PathKind::kOther, 0},
        {dir.Path("fifo"), PathKind::kOther, 0},
        {"/dev/null", PathKind::kOther, 0},
        {dir.Path("missing"), PathKind::kMissing, ENOENT},
        {dir.Path("dangling"), PathKind::kMissing, ENOENT},
        {file + "/below", PathKind::kMissing, ENOTDIR},
        {dir.Path("loop"), PathKind::kMissing, ELOOP},
        {std::string(PATH_MAX + 1, 'x'), PathKind::kFailed, ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        const PathCheck check = CheckPath(c.path);
        EXPECT_EQ(check.kind, c.kind) << c.path;
        EXPECT_EQ(check.error, c.error) << c.path;
    }
}

// A folder that may not be searched hides whether the file exists: a failure, not "missing".
TEST(CheckPath, AFolderThatMayNotBeSearchedIsAFailure) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.Path("closed").c_str(), 0700), 0);
    // Made while the folder is still open to its owner, as mode 0 is set only afterwards.
    const std::string inside = dir.File("closed/file", "bytes");
    // The outer folder has to be searchable by the unprivileged user, so that EACCES can come only
    // from the closed one.
    ASSERT_EQ(::chmod(dir.Path("").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.Path("closed").c_str(), 0), 0);
    // Root passes permission checks whatever the mode, so the lookup has to run without
    // privileges. The callback reduces both conditions to 0 for success.
    EXPECT_EQ(RunUnprivileged([&] {
                  const PathCheck check = CheckPath(inside);
                  return check.kind == PathKind::kFailed && check.error == EACCES ? 0 : 1;
              }),
              0);
}

}  // namespace
}  // namespace bytedist
