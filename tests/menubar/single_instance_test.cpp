// single_instance_test.cpp: the first start answers, a later one hands over, a dead launcher's socket is taken over.
#include "menubar/single_instance.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>

#include <atomic>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace trovefold::menubar {
namespace {

using Outcome = SingleInstance::Outcome;

class SingleInstanceTest : public ::testing::Test {
protected:
    QString socketPath() const { return m_folder.filePath(QStringLiteral("launcher")); }

    /// A later start, in a thread of its own: its claim blocks while the first answers on the event loop.
    Outcome claimFromAnotherStart() const
    {
        std::atomic<bool> done = false;
        Outcome outcome = Outcome::Unavailable;
        std::thread later([&] {
            SingleInstance second(socketPath());
            outcome = second.claim();
            done = true;
        });
        bool const finished = QTest::qWaitFor([&] { return done.load(); }, 10000);
        later.join();
        EXPECT_TRUE(finished);
        return outcome;
    }

    QTemporaryDir m_folder;
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverAndTheFirstIsAskedToOpenThePage)
{
    SingleInstance first(socketPath());
    ASSERT_EQ(first.claim(), Outcome::First);
    QSignalSpy opens(&first, &SingleInstance::openRequested);

    EXPECT_EQ(claimFromAnotherStart(), Outcome::HandedOver);
    EXPECT_EQ(claimFromAnotherStart(), Outcome::HandedOver);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opens.size() == 2; }, 5000)) << opens.size();
}

TEST_F(SingleInstanceTest, ASocketLeftByALauncherThatDiedIsTakenOver)
{
    // What a launcher killed with -9 leaves: the socket file, with nobody listening behind it.
    int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    QByteArray const path = QFile::encodeName(socketPath());
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(socketPath()));

    SingleInstance next(socketPath());
    EXPECT_EQ(next.claim(), Outcome::First);
    EXPECT_EQ(claimFromAnotherStart(), Outcome::HandedOver) << "and it answers later starts";
}

TEST_F(SingleInstanceTest, WithoutAPlaceForTheSocketTheLauncherRunsAlone)
{
    SingleInstance lonely(m_folder.filePath(QStringLiteral("missing/folder/launcher")));
    EXPECT_EQ(lonely.claim(), Outcome::Unavailable);
}

} // namespace
} // namespace trovefold::menubar
