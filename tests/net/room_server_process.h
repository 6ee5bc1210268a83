#pragma once

// The real orvex-room-server on a free loopback port for one test, stopped when it ends.

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

namespace arena::test {

class RoomServerProcess {
public:
    // Starts the server with `extra` arguments; url() is empty when it did not come up.
    explicit RoomServerProcess(const QStringList& extra = {}) {
        process_.start(QStringLiteral(ARENA_ROOM_SERVER),
                       QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + extra);
        if (!process_.waitForStarted(10000)) {
            ADD_FAILURE() << "the room server did not start";
            return;
        }
        const QRegularExpression listening(QStringLiteral("listening on (ws://\\S+)"));
        (void)QTest::qWaitFor(
            [&] {
                log_ += QString::fromUtf8(process_.readAllStandardError());
                url_ = listening.match(log_).captured(1);
                return !url_.isEmpty() || process_.state() == QProcess::NotRunning;
            },
            60000); // a loaded machine builds the official arena slowly
        if (url_.isEmpty())
            ADD_FAILURE() << "the room server is not listening: " << log_.toStdString();
    }

    ~RoomServerProcess() {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }

    const QString& url() const { return url_; }

private:
    QProcess process_;
    QString log_;
    QString url_;
};

} // namespace arena::test
