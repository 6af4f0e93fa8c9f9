/*
 * Exercises the Unix socket through which another process hands a link to a running viewer, and
 * the store for a link that arrives before anyone listens. Links come in from clients, pass
 * through the main-thread queue and reach the fixture's listener, so a test has to run frames
 * before it looks at them. Clients are either the real Send or a raw socket that can write
 * malformed input. The tests depend on file permissions, which the fixture sets on a folder of its
 * own.
 */
#include <chrono>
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
#include "platform/engine/GameObject.h"
#include "platform/engine/Runtime.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A viewer's link socket in a private folder of the test's own, and what the service delivers.
class DeepLinkTest : public EngineTest {
protected:
    DeepLinkTest() {
        fs::create_directories(run());
        // Listen refuses a folder that others can enter, so the mode is set outright instead of
        // being left to the umask.
        fs::permissions(run(), fs::perms::owner_all, fs::perm_options::replace);
        DeepLinkService::onDeepLinkActivated().AddListener(
            [this](const std::string& url, const std::string& query) {
                links.push_back(url + " | " + query);
            });
    }
    fs::path run() const { return dir.path() / "run"; }
    std::string socketPath() const { return (run() / "lumora" / "link.sock").string(); }

    bool Listen(DeepLinkSocket& socket, std::string& error) {
        return socket.Listen(socketPath(), runtime->MainThreadQueueFor(inbox), error);
    }
    // Frames until the links delivered reach `count`, within a few seconds.
    bool Deliveries(std::size_t count) {
        // Stops early once enough links are in, else after 500 frames with 2 ms pauses. The count
        // is a running total, since links is not cleared between steps.
        for (int i = 0; i < 500 && links.size() < count; ++i) {
            RunFrames(1);
            std::this_thread::sleep_for(2ms);
        }
        // Equality, not at least, so a link delivered twice fails too.
        return links.size() == count;
    }
    // The order matters: the test with a second user passes these values through a process exit
    // code.
    enum class Outcome { NoConnection, Silence, Answered };
    // A client that writes `bytes`: whether it got in, and whether the viewer answered.
    Outcome RawClient(const std::string& bytes) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Cuts the path to the size of sun_path and always ends it with a null byte.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return Outcome::NoConnection;
        }
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char answer[8] = {};
        // Blocks until the viewer answers or closes the connection; end of stream and an error
        // both count as Silence. Shutting down the write side first lets the viewer see where the
        // link ends.
        const bool answered = ::recv(fd, answer, sizeof answer, 0) > 0;
        ::close(fd);
        return answered ? Outcome::Answered : Outcome::Silence;
    }
    bool RawSend(const std::string& bytes) { return RawClient(bytes) == Outcome::Answered; }

    GameObject& inbox = GameObject::Create("Inbox");
    std::vector<std::string> links;
};

TEST_F(DeepLinkTest, RunningViewerTakesOneLinkPerConnectionFromItsPrivateSocket) {
    DeepLinkSocket socket;
    std::string error;
    ASSERT_TRUE(Listen(socket, error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The fixture creates only the outer run folder, so this inner one was made by Listen, with
    // access for its owner alone.
    ASSERT_EQ(::stat(fs::path(socketPath()).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_TRUE(DeepLinkSocket::Send(socketPath(), "lumora://open?q=scanning/m%3DOnline/b", error))
        << error;
    ASSERT_TRUE(Deliveries(1));
    // The URL arrives unchanged, while the query is the part after the question mark with its
    // escapes decoded: %3D becomes an equals sign.
    EXPECT_EQ(links[0], "lumora://open?q=scanning/m%3DOnline/b | q=scanning/m=Online/b");

    // Two lines in one connection are not two links; a link over the size limit is dropped.
    EXPECT_FALSE(RawSend("lumora://a\nlumora://b"));
    EXPECT_FALSE(RawSend("lumora://open?q=" + std::string(DeepLinkSocket::kMaxLinkBytes, 'x')));
    EXPECT_FALSE(DeepLinkSocket::Send(
        socketPath(), "lumora://" + std::string(DeepLinkSocket::kMaxLinkBytes, 'x'), error));
    // Gives a wrongly accepted link a few frames to show up before the count is checked.
    RunFrames(5);
    EXPECT_EQ(links.size(), 1u);

    // A second viewer leaves the first one's socket alone.
    DeepLinkSocket second;
    EXPECT_FALSE(Listen(second, error));
    EXPECT_NE(error.find("already listens"), std::string::npos) << error;
    EXPECT_TRUE(DeepLinkSocket::Send(socketPath(), "lumora://again", error)) << error;
    EXPECT_TRUE(Deliveries(2));

    socket.Stop();
    EXPECT_FALSE(fs::exists(socketPath()));
    EXPECT_FALSE(DeepLinkSocket::Send(socketPath(), "lumora://late", error));

    // A socket left by a viewer that crashed is replaced by the next one.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath().c_str());
    // Binding creates the socket's file and closing the descriptor does not remove it, which
    // leaves the same trace as a crash: a file with nobody behind it.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(fs::exists(socketPath()));
    ASSERT_TRUE(Listen(second, error)) << error;
    EXPECT_TRUE(DeepLinkSocket::Send(socketPath(), "lumora://after", error)) << error;
    EXPECT_TRUE(Deliveries(3));
}

TEST_F(DeepLinkTest, RefusesAFolderOthersCanEnterAndAnotherUsersClients) {
    DeepLinkSocket socket;
    std::string error;
    fs::permissions(run(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    EXPECT_FALSE(Listen(socket, error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    // The same socket object is used again, so a refused Listen must leave it able to try once
    // more.
    fs::permissions(run(), fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(Listen(socket, error)) << error;

    // Only root can switch to another user, so other accounts run just the folder check above.
    if (::getuid() != 0) {
        GTEST_SKIP() << "another user's client needs root to be made";
    }
    // Let a process of another user reach the socket's folder, as a careless folder would.
    for (fs::path p = run(); p != dir.path().parent_path(); p = p.parent_path()) {
        // Opens the run folder and the temporary folder above it, then stops before touching the
        // parent they live in.
        fs::permissions(p, fs::perms::all, fs::perm_options::replace);
    }
    fs::permissions(fs::path(socketPath()).parent_path(), fs::perms::all,
                    fs::perm_options::replace);
    ::chmod(socketPath().c_str(), 0777);
    // The child leaves through _exit on every path, so it runs neither the fixture's destructors
    // nor the rest of the tests. Its exit code is 2 if the user switch fails, otherwise the
    // outcome plus 10: 10 for no connection, 11 for silence, 12 for an answer.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::_exit(static_cast<int>(RawClient("lumora://open?q=scanning/POSTER01")) + 10);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 11 is the one code that proves the point: 10 would mean that file permissions kept the
    // client out before the viewer could judge it.
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Outcome::Silence) + 10)
        << "the other user connects but is not heard";
    RunFrames(5);
    EXPECT_TRUE(links.empty());
}

// Built on EngineTest directly, because the other fixture adds a listener in its constructor and
// the link would then not be kept.
TEST_F(EngineTest, LinkWithNobodyListeningWaitsForTheFirstListener) {
    DeepLinkService::Activate("lumora://open?q=scanning/POSTER01");
    EXPECT_EQ(DeepLinkService::TakePendingLink(), "lumora://open?q=scanning/POSTER01");
    // Taking the link also clears it, so it is handed out once.
    EXPECT_EQ(DeepLinkService::TakePendingLink(), "");
}

} // namespace
} // namespace lumora::test
