/*
 * Exercises the deep link socket end to end over real Unix domain sockets in a temporary folder.
 * Client code in the test writes link lines, the socket answers and queues them for the main
 * thread, and the service's activation event appends them to `links`. Delivery waits for frames
 * while the answer does not, so tests send first, then run frames and look at `links`. The folder
 * tests build permission layouts on disk and check which ones the socket accepts, and the default
 * path test follows XDG_RUNTIME_DIR and TMPDIR.
 */
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/device/DeepLinks.h"
#include "platform/engine/Debug.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A viewer's link socket in a private folder of the test's own, and what the service delivers.
class DeepLinkTest : public EngineTest {
protected:
    // create_directories leaves the mode to the umask, so the folder is then set to exactly 0700.
    // That has to come before any Listen, which also judges the folders above the socket's own.
    DeepLinkTest() {
        fs::create_directories(run());
        fs::permissions(run(), fs::perms::owner_all, fs::perm_options::replace);
        DeepLinkService::onDeepLinkActivated().AddListener(
            [this](const std::string& url, const std::string& query) {
                // Both arguments go into one string, so a single comparison checks the link and
                // the query split from it.
                links.push_back(url + " | " + query);
            });
    }
    fs::path run() const { return dir.path() / "run"; }
    // The constructor makes `run` but not `lumora` inside it: Listen creates that one, and the
    // first test checks that it comes out private.
    std::string socketPath() const { return (run() / "lumora" / "link.sock").string(); }

    bool Listen(DeepLinkSocket& socket, std::string& error) {
        return socket.Listen(socketPath(), runtime->MainThreadQueueFor(inbox), error);
    }
    // Frames until the links delivered reach `count`, within a few seconds.
    bool Deliveries(std::size_t count) {
        // Up to 500 rounds of one frame and a 2 ms pause, so at least a second passes before it
        // gives up.
        for (int i = 0; i < 500 && links.size() < count; ++i) {
            RunFrames(1);
            std::this_thread::sleep_for(2ms);
        }
        // Equality, so a surplus link fails as well. The loop stops as soon as the count is
        // reached; a link that might come later needs a few more frames and another look at the
        // size.
        return links.size() == count;
    }
    // The numeric values 0, 1 and 2 are used too: a forked child passes its outcome back through
    // its exit status.
    enum class Outcome { NoConnection, Silence, Answered };
    // A client that writes `bytes`: whether it got in, and whether the viewer answered.
    Outcome RawClient(const std::string& bytes) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return Outcome::NoConnection;
        }
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // With the writing side shut, the viewer sees the end of the input while this end can
        // still read. A result above 0 is an answer; 0 for a closed connection and -1 for an error
        // both count as silence.
        char answer[8] = {};
        const bool answered = ::recv(fd, answer, sizeof answer, 0) > 0;
        ::close(fd);
        return answered ? Outcome::Answered : Outcome::Silence;
    }
    // Puts a refused connection and an unanswered one together as false, for tests that care only
    // whether the link was taken.
    bool RawSend(const std::string& bytes) { return RawClient(bytes) == Outcome::Answered; }
    static constexpr auto Taken = DeepLinkSocket::SendResult::Taken;
    DeepLinkSocket::SendResult Send(const std::string& url, std::string& error) {
        return DeepLinkSocket::Send(socketPath(), url, error);
    }
    // A client that connects and says nothing, kept open until closed.
    int SilentClient() {
        // The caller owns the returned descriptor and has to close it. The connection is checked
        // with EXPECT because ASSERT returns without a value and cannot be used in a function that
        // returns one.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // Whether the viewer still holds this client's connection open.
    static bool StillOpen(int fd) {
        // A read that does not wait tells the states apart: an open connection with nothing to
        // read fails with EAGAIN, while one closed at the other end returns 0.
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

    GameObject& inbox = GameObject::Create("Inbox");
    std::vector<std::string> links;
};

TEST_F(DeepLinkTest, RunningViewerTakesOneLinkPerConnectionFromItsPrivateSocket) {
    DeepLinkSocket socket;
    std::string error;
    ASSERT_TRUE(Listen(socket, error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(socketPath()).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_EQ(Send("lumora://open?q=scanning/m%3DOnline/b", error), Taken) << error;
    ASSERT_TRUE(Deliveries(1));
    // The query goes on exactly as it came: the grammar splits it before anything is decoded.
    EXPECT_EQ(links[0], "lumora://open?q=scanning/m%3DOnline/b | q=scanning/m%3DOnline/b");

    // Two lines in one connection are not two links; a link over the size limit is dropped.
    EXPECT_FALSE(RawSend("lumora://a\nlumora://b"));
    // The limit counts the whole link: the prefix is 16 characters, so this one is 16 bytes over.
    // The raw client shows the viewer's side dropping it, and the Send below shows the sending
    // side reporting Failed.
    EXPECT_FALSE(RawSend("lumora://open?q=" + std::string(DeepLinkSocket::kMaxLinkBytes, 'x')));
    EXPECT_EQ(Send("lumora://" + std::string(DeepLinkSocket::kMaxLinkBytes, 'x'), error),
              DeepLinkSocket::SendResult::Failed);
    // Frames are run before the count is checked, since a link wrongly accepted would not show up
    // in `links` without them.
    RunFrames(5);
    EXPECT_EQ(links.size(), 1u);

    // A second viewer leaves the first one's socket alone.
    DeepLinkSocket second;
    EXPECT_FALSE(Listen(second, error));
    EXPECT_NE(error.find("already listens"), std::string::npos) << error;
    EXPECT_EQ(Send("lumora://again", error), Taken) << error;
    // `links` is not emptied during a test, so the counts are totals: this is the second delivery,
    // and the one after the stale socket is the third.
    EXPECT_TRUE(Deliveries(2));

    socket.Stop();
    // Stop also removes the socket file, and a sender then gets NoViewer, a different result from
    // the Failed of an oversized link.
    EXPECT_FALSE(fs::exists(socketPath()));
    EXPECT_EQ(Send("lumora://late", error), DeepLinkSocket::SendResult::NoViewer);

    // A socket left by a viewer that crashed is replaced by the next one.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file and closing the descriptor does not remove it, so a file
    // stays behind with nobody listening, as after a process that ended without Stop.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(fs::exists(socketPath()));
    // The same object was refused above while the first viewer was listening; a failed Listen does
    // not keep it from being used again.
    ASSERT_TRUE(Listen(second, error)) << error;
    EXPECT_EQ(Send("lumora://after", error), Taken) << error;
    EXPECT_TRUE(Deliveries(3));
}

// Two separate barriers: the folder check in Listen, and the check on who is connecting. The
// second is tested by opening up the folder and the socket after Listen has succeeded, so that
// file permissions no longer keep the other user out.
TEST_F(DeepLinkTest, RefusesAFolderOthersCanEnterAndAnotherUsersClients) {
    DeepLinkSocket socket;
    std::string error;
    const fs::path folder = fs::path(socketPath()).parent_path();
    fs::create_directories(folder);
    // Mode 0705: the group gets nothing, and read and enter rights for others are enough for a
    // refusal.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    EXPECT_FALSE(Listen(socket, error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(Listen(socket, error)) << error;

    if (::getuid() != 0) {
        GTEST_SKIP() << "another user's client needs root to be made";
    }
    // Let a process of another user reach the socket's folder, as a careless folder would.
    for (fs::path p = run(); p != dir.path().parent_path(); p = p.parent_path()) {
        // Goes from `run` up to the test's own temporary folder and stops before that folder's
        // parent, which is left as it is.
        fs::permissions(p, fs::perms::all, fs::perm_options::replace);
    }
    // This has to follow Listen, which would refuse such a folder. A client needs search
    // permission on the folders along the path and write permission on the socket file itself,
    // hence the chmod as well.
    fs::permissions(fs::path(socketPath()).parent_path(), fs::perms::all,
                    fs::perm_options::replace);
    ::chmod(socketPath().c_str(), 0777);
    const pid_t child = ::fork();
    // The child leaves through _exit so that it does not run the parent's test cleanup. Adding 10
    // keeps the outcomes apart from the failure code: Answered is 2, the same as a failed setuid,
    // but comes back as 12.
    if (child == 0) {
        if (::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(static_cast<int>(RawClient("lumora://open?q=scanning/POSTER01")) + 10);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Silence is 1, so 11 is expected. NoConnection would give 10 and mean that file permissions
    // stopped the client before the socket could judge it.
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Outcome::Silence) + 10)
        << "the other user connects but is not heard";
    RunFrames(5);
    EXPECT_TRUE(links.empty());
}

TEST_F(DeepLinkTest, SilentClientsHoldNobodyUp) {
    DeepLinkSocket socket;
    std::string error;
    ASSERT_TRUE(Listen(socket, error)) << error;
    // Connects before the others, which makes it the longest-waiting client when the crowd
    // arrives.
    const int silent = SilentClient();
    ASSERT_EQ(Send("lumora://open?q=scanning/KIOSK01", error), Taken) << error;
    ASSERT_TRUE(Deliveries(1));
    EXPECT_TRUE(StillOpen(silent)) << "the link was served while the silent client waited";

    // More silent clients than the viewer keeps: the longest-waiting ones go first, and a link
    // still gets through.
    std::vector<int> crowd;
    // Together with the first silent client this makes kMaxClients + 3 connections, so some have
    // to be dropped even before the link's own client connects.
    for (std::size_t i = 0; i < DeepLinkSocket::kMaxClients + 2; ++i) {
        crowd.push_back(SilentClient());
    }
    ASSERT_EQ(Send("lumora://open?q=scanning/POSTER01", error), Taken) << error;
    ASSERT_TRUE(Deliveries(2));
    // Looked at after the link was served: its client connected last, so the crowd ahead of it has
    // been dealt with by then. The oldest connection is gone and the newest silent one is kept.
    EXPECT_FALSE(StillOpen(silent));
    EXPECT_TRUE(StillOpen(crowd.back()));
    ::close(silent);
    for (const int fd : crowd) {
        ::close(fd);
    }
}

TEST_F(DeepLinkTest, LinksFasterThanFramesReachTheViewerAsTheLastOne) {
    DeepLinkSocket socket;
    std::string error;
    ASSERT_TRUE(Listen(socket, error)) << error;
    // Every link is taken (each client hears "ok"), but between two frames only the last one
    // reaches the main thread.
    for (int i = 0; i < 200; ++i) {
        // No frame runs inside this loop, so Taken means that the socket accepted the link, not
        // that a listener has seen it.
        ASSERT_EQ(Send("lumora://open?q=scanning/M" + std::to_string(i), error), Taken) << error;
    }
    ASSERT_TRUE(Deliveries(1));
    RunFrames(5);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0], "lumora://open?q=scanning/M199 | q=scanning/M199");
    // Here 199 is a count, the 200 links sent less the one delivered. It is not the M199 of the
    // link that got through.
    EXPECT_TRUE(Debug::HistoryContains("199 gave way to a later one"));
}

// One folder layout and the verdict expected for it. With fs::perms::none as `socketFolder` the
// test does not create the socket's folder, and `symlinkFolder` takes precedence over that field.
struct FolderCase {
    const char* name;
    std::string socket;     // under the test's folder; "/" starts an absolute path
    fs::perms socketFolder; // the socket's folder, when the case makes it
    fs::perms above;        // the folder above it
    bool symlinkFolder;     // the socket's folder is a link to a private folder
    bool accepted;
    std::string why; // part of the reason when refused
};

class LinkFolderTest : public EngineTest, public ::testing::WithParamInterface<FolderCase> {};

// Each layout is built under a folder named `above` and given to CheckFolder. For accepted ones
// Listen has to succeed on the same path, so the check and its real use cannot drift apart.
TEST_P(LinkFolderTest, TakesOnlyAFolderNobodyElseCanReachOrChange) {
    const FolderCase& c = GetParam();
    const fs::path above = dir.path() / "above";
    fs::create_directories(above);
    fs::permissions(above, c.above, fs::perm_options::replace);
    // Absolute and empty paths are passed on as they are, others go under `above`. Index 0 of an
    // empty std::string is a valid null character, so testing it first is well defined.
    std::string path =
        c.socket[0] == '/' || c.socket.empty() ? c.socket : (above / c.socket).string();
    const fs::path folder = fs::path(path).parent_path();
    if (c.symlinkFolder) {
        // The link's target is itself private, so a refusal can only come from the folder being a
        // link.
        fs::create_directories(dir.path() / "real");
        fs::permissions(dir.path() / "real", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory_symlink(dir.path() / "real", folder);
    } else if (c.socketFolder != fs::perms::none) {
        fs::create_directories(folder);
        fs::permissions(folder, c.socketFolder, fs::perm_options::replace);
    }
    std::string error;
    EXPECT_EQ(DeepLinkSocket::CheckFolder(path, error), c.accepted) << error;
    if (c.accepted) {
        // Holds for folders the test made and for those CheckFolder had to create: the result is
        // exactly 0700.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        DeepLinkSocket socket;
        GameObject& inbox = GameObject::Create("Inbox");
        EXPECT_TRUE(socket.Listen(path, runtime->MainThreadQueueFor(inbox), error)) << error;
    } else {
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    fs::permissions(above, fs::perms::owner_all, fs::perm_options::replace);
}

// As octal modes these three are 0700, 0755 and 0777.
constexpr auto kPrivate = fs::perms::owner_all;
constexpr auto kOthersEnter = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
constexpr auto kOthersWrite = fs::perms::all;

// The sticky bit decides between two otherwise equal cases: in a 0777 folder others could rename
// the private folder and put their own in its place, while with the bit set only an owner or root
// can. The 120-character name is a valid folder name, but the path does not fit the 108 bytes
// Linux has for a socket address.
INSTANTIATE_TEST_SUITE_P(
    Folders, LinkFolderTest,
    ::testing::Values(FolderCase{"MissingFoldersAreMadePrivate", "a/b/link.sock", fs::perms::none,
                                 kOthersEnter, false, true, ""},
                      FolderCase{"PrivateFolderInAnOpenOne", "lumora/link.sock", kPrivate,
                                 kOthersEnter, false, true, ""},
                      FolderCase{"StickyFolderAboveLikeTmp", "lumora/link.sock", kPrivate,
                                 kOthersWrite | fs::perms::sticky_bit, false, true, ""},
                      FolderCase{"FolderOthersCanEnter", "lumora/link.sock", kOthersEnter,
                                 kOthersEnter, false, false, "not a private folder"},
                      FolderCase{"FolderAboveOthersCanWrite", "lumora/link.sock", kPrivate,
                                 kOthersWrite, false, false, "which other users can change"},
                      FolderCase{"FolderIsALink", "lumora/link.sock", fs::perms::none, kOthersEnter,
                                 true, false, "not a private folder"},
                      FolderCase{"SocketInTheOpenFolderItself", "link.sock", fs::perms::none,
                                 kOthersEnter, false, false, "not a private folder"},
                      FolderCase{"RelativePath", "", fs::perms::none, kOthersEnter, false, false,
                                 "absolute"},
                      FolderCase{"PathTooLongForASocket", std::string(120, 'x') + "/link.sock",
                                 kPrivate, kOthersEnter, false, false, "longer than"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, DefaultSocketIsInAPrivateRuntimeFolder) {
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv
    // calls below.
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedTmp = oldTmp ? oldTmp : "";
    const fs::path runtimeDir = dir.path() / "runtime";
    fs::create_directories(runtimeDir);
    ::setenv("TMPDIR", dir.str().c_str(), 1);

    // The session's runtime folder, when it is private.
    fs::permissions(runtimeDir, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    EXPECT_EQ(DeepLinkSocket::DefaultPath(), (runtimeDir / "lumora" / "link.sock").string());
    // One others can enter is passed over for a private one of the viewer's own.
    fs::permissions(runtimeDir, kOthersEnter, fs::perm_options::replace);
    // The fallback sits under TMPDIR with the user id in its name: user 1000 gets
    // `lumora-1000/lumora/link.sock` there.
    const std::string own =
        (dir.path() / ("lumora-" + std::to_string(::getuid())) / "lumora" / "link.sock").string();
    EXPECT_EQ(DeepLinkSocket::DefaultPath(), own);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(DeepLinkSocket::DefaultPath(), own);
    std::string error;
    EXPECT_TRUE(DeepLinkSocket::CheckFolder(own, error)) << error;
    // Two steps up from the socket is the folder named after the user id. It has to be private
    // too, as it stands directly in the temporary folder.
    EXPECT_EQ(fs::status(fs::path(own).parent_path().parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);

    // XDG_RUNTIME_DIR is already unset here, so it needs work only if it had a value. TMPDIR is
    // still set to the test's folder and has to be put back or removed.
    if (oldRuntime) {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
    oldTmp ? ::setenv("TMPDIR", savedTmp.c_str(), 1) : ::unsetenv("TMPDIR");
}

// Uses the plain engine fixture, because DeepLinkTest adds a listener in its constructor and the
// link would not be left waiting. Taking the link also clears it, so the second call finds none.
TEST_F(EngineTest, LinkWithNobodyListeningWaitsForTheFirstListener) {
    DeepLinkService::Activate("lumora://open?q=scanning/POSTER01");
    EXPECT_EQ(DeepLinkService::TakePendingLink(), "lumora://open?q=scanning/POSTER01");
    EXPECT_EQ(DeepLinkService::TakePendingLink(), "");
}

} // namespace
} // namespace lumora::test
