// Network ports end to end: rt8ctl and the window through a real ser2net on
// 127.0.0.1, in front of rt8sim's pseudo-terminal, once as a raw TCP server
// and once as a Telnet RFC 2217 server.

#include "simprocess.h"

#include "support/processrun.h"
#include "support/scripteddialogs.h"
#include "support/ser2net.h"
#include "support/tables.h"
#include "app/mainform.h"
#include "app/mainwindow.h"
#include "app/networkports.h"
#include "app/widgets.h"
#include "protocol/rtxfile.h"
#include "link/networkline.h"
#include "link/serialportline.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>

using namespace vorn;

namespace {

constexpr int kBound = 20000;

using vorn::test::Result;
using vorn::test::Ser2net;
using vorn::test::describe;
using vorn::test::finish;

Result rt8ctl(const QStringList &args, const QString &portList = {})
{
    QProcess p;
    if (!portList.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VORNRT8_PORTS"), portList);
        p.setProcessEnvironment(env);
    }
    p.start(QStringLiteral(RT8CTL_EXE), QStringList{"--timeout", "20000"} + args);
    return finish(p);
}

QString feedbackOf(const MainForm &form)
{
    return form.findChild<FeedbackBox *>(QStringLiteral("RsValText"))->text();
}

}  // namespace

class NetEndToEndTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rt8ctlCommands_data();
    void rt8ctlCommands();
    void window_data();
    void window();
    void portFiveIsACabinet();
    void windowAppearsPastASilentPort();
    void streamEndsWhenTheServerGoes_data();
    void streamEndsWhenTheServerGoes();
    void connectFailures_data();
    void connectFailures();
    void serverRefusalIsPassedOn_data();
    void serverRefusalIsPassedOn();
};

void NetEndToEndTest::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty())
        QSKIP("ser2net is not installed (tools/setup.sh installs it)");
}

static void bothKinds()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("tcp") << false;
    QTest::newRow("rfc2217") << true;
}

void NetEndToEndTest::rt8ctlCommands_data() { bothKinds(); }

void NetEndToEndTest::rt8ctlCommands()
{
    QFETCH(bool, telnet);
    SimProcess sim({"--address", "1", "--digits", "12", "--period", "100"});
    QVERIFY(!sim.port().isEmpty());
    Ser2net server(sim.port(), telnet);
    const QString url = server.url();
    sim.type(QStringLiteral("hold 0 65535"));   // 0xFF 0xFF in every value reply

    Result r = rt8ctl({"--port", url, "find"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    QCOMPARE(r.out.trimmed(), QStringLiteral("number 1 digits 12"));

    // 0xFF in the channel blocks: both ways through the Telnet escaping.
    QTemporaryDir dir;
    ChannelTable t = variedTable();
    t[3].lower = QStringLiteral("-255");
    t[4].upper = QStringLiteral("255");
    const auto bytes = encodeRtx(t);
    QVERIFY(bytes && saveRtxFile(dir.filePath("in.RTX"), *bytes));
    r = rt8ctl({"--port", url, "--address", "1", "write", dir.filePath("in.RTX"), "--verify"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    QTRY_COMPARE_WITH_TIMEOUT(sim.logLines(QStringLiteral("download ")).size(), 1, kBound);

    r = rt8ctl({"--port", url, "--address", "1", "read", "-"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines[4].simplified().section(' ', 0, 1), QStringLiteral("3# -255"));

    r = rt8ctl({"--port", url, "--address", "1", "stream", "raw", "--count", "3"});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[3].section(',', 1, 1), QStringLiteral("65535"));
    QVERIFY(!sim.log().contains(QLatin1String("bad frame")));

    // A network port in the port list: listed and opened like any other, and
    // found by the search past a port that is not there.
    r = rt8ctl({"ports"}, QStringLiteral("/dev/no-such-rt8;%1").arg(url));
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    const QString listed = r.out.split(QLatin1Char('\n')).filter(url).value(0);
    QVERIFY2(listed.startsWith(QLatin1String("2 ")) && listed.contains(QStringLiteral("可以打开")), qPrintable(r.out));
    r = rt8ctl({"find"}, QStringLiteral("/dev/no-such-rt8;%1").arg(url));
    QVERIFY2(r.exitCode == 0 && r.err.contains(url), qPrintable(describe(r)));
}

void NetEndToEndTest::window_data() { bothKinds(); }

void NetEndToEndTest::window()
{
    QFETCH(bool, telnet);
    SimProcess sim({"--address", "7", "--digits", "12", "--period", "100"});
    QVERIFY(!sim.port().isEmpty());
    auto server = std::make_unique<Ser2net>(sim.port(), telnet);
    SerialPortLine serialLine;
    NetworkLine port;
    ScriptedDialogs dialogs;
    DeviceSession session(PortMap({server->url()}), &serialLine, &port);
    MainForm form(&session, &dialogs);
    form.load();
    // The network line opens without holding up the window.
    QTRY_VERIFY_WITH_TIMEOUT(port.isOpen(), kBound);
    QCOMPARE(session.devicePath(1), server->url());

    form.findChild<QPushButton *>(QStringLiteral("FindCommand"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.texts(), QStringList{QStringLiteral("找到  7 号设备~！")}, kBound);

    sim.type(QStringLiteral("hold 0 255"));
    form.findChild<QPushButton *>(QStringLiteral("GetCommand(1)"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(feedbackOf(form).startsWith(QLatin1String("255\r\n")), kBound);

    // The server goes away while values stream: told once, nothing sent while
    // it is down, and back by itself with the values flowing.
    server->kill();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.texts().size(), 2, kBound);
    QCOMPARE(dialogs.texts().last(), msg::PortLostWatched());
    QVERIFY(!port.isOpen());
    sim.type(QStringLiteral("hold 0 4660"));
    QVERIFY(server->start());
    QTRY_COMPARE_WITH_TIMEOUT(session.lineState(), LineState::Open, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(feedbackOf(form).startsWith(QLatin1String("4660\r\n")), kBound);
    QCOMPARE(dialogs.texts().size(), 2);
}

void NetEndToEndTest::portFiveIsACabinet()
{
    SimProcess sim({"--address", "3", "--digits", "12", "--period", "100"});
    QVERIFY(!sim.port().isEmpty());
    Ser2net server(sim.port(), true);
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("vornrt8.conf")), QSettings::IniFormat);
    {
        // No serial port on this machine; the port entry of the status bar
        // leads to the network ports.
        SerialPortLine serialLine;
        NetworkLine port;
        DeviceSession session(PortMap(QStringList{}), &serialLine, &port);
        ScriptedDialogs dialogs;
        MainWindow window(&session, &dialogs, &settings);
        auto *portStatus = window.findChild<QLabel *>(QStringLiteral("PortStatus"));
        QTest::mouseClick(portStatus, Qt::LeftButton);
        auto *ports = window.findChild<NetworkPortsDialog *>(QStringLiteral("NetworkPortsDialog"));
        QVERIFY(ports && ports->isVisible() && !ports->isModal());
        auto *table = ports->findChild<QTableWidget *>(QStringLiteral("NetworkPortsTable"));
        auto *error = ports->findChild<QLabel *>(QStringLiteral("NetworkPortsError"));

        // A password is neither kept nor shown.
        table->item(4, 0)->setText(QStringLiteral("tcp://op:secret@127.0.0.1:4001"));
        QVERIFY(!ports->save());
        QVERIFY(!error->isHidden());
        QVERIFY2(error->text().startsWith(QStringLiteral("端口 5")) && !error->text().contains(QLatin1String("secret")),
                 qPrintable(error->text()));
        QVERIFY(settings.allKeys().filter(QStringLiteral("networkPorts")).isEmpty());

        table->item(4, 0)->setText(server.url());
        QVERIFY(ports->save());
        QCOMPARE(settings.value(QStringLiteral("networkPorts/5")).toString(), server.url());

        window.form()->findChild<QComboBox *>(QStringLiteral("RsCombo"))->setEditText(QStringLiteral("5"));
        window.form()->findChild<QPushButton *>(QStringLiteral("OpenRs232Command"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(port.isOpen(), kBound);
        QCOMPARE(portStatus->toolTip(), server.url());
        QVERIFY2(portStatus->text().startsWith(QStringLiteral("端口 5：rfc2217://")), qPrintable(portStatus->text()));
        window.form()->findChild<QPushButton *>(QStringLiteral("FindCommand"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.texts(), QStringList{QStringLiteral("找到  3 号设备~！")}, kBound);
    }
    // Kept: the next start finds the device at port 5 by the search.
    SerialPortLine serialLine;
    NetworkLine port;
    DeviceSession session(PortMap(QStringList{}), &serialLine, &port);
    ScriptedDialogs dialogs;
    MainWindow window(&session, &dialogs, &settings);
    window.load();
    QTRY_VERIFY_WITH_TIMEOUT(port.isOpen(), kBound);
    QCOMPARE(session.portNumber(), 5);
    QCOMPARE(dialogs.texts(), QStringList());
}

void NetEndToEndTest::windowAppearsPastASilentPort()
{
    // A server that takes the connection and never says a word is port 1,
    // the device behind ser2net port 2: the window is loaded without waiting
    // for port 1, and the search goes on to port 2 meanwhile.
    SimProcess sim({"--address", "4", "--digits", "12", "--period", "100"});
    QVERIFY(!sim.port().isEmpty());
    Ser2net server(sim.port(), false);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    SerialPortLine serialLine;
    NetworkLine port;
    port.setConnectTimeout(1000);
    DeviceSession session(PortMap({QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.serverPort()), server.url()}),
                          &serialLine, &port);
    ScriptedDialogs dialogs;
    MainForm form(&session, &dialogs);
    form.load();
    QVERIFY(session.isSearching());
    QVERIFY(!port.isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(session.isOpen(), kBound);
    QCOMPARE(session.portNumber(), 2);
    QCOMPARE(form.findChild<QComboBox *>(QStringLiteral("RsCombo"))->currentText(), QStringLiteral("2"));
    form.findChild<QPushButton *>(QStringLiteral("FindCommand"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.texts(), QStringList{QStringLiteral("找到  4 号设备~！")}, kBound);
}

void NetEndToEndTest::streamEndsWhenTheServerGoes_data() { bothKinds(); }

void NetEndToEndTest::streamEndsWhenTheServerGoes()
{
    QFETCH(bool, telnet);
    SimProcess sim({"--address", "1", "--period", "100"});
    QVERIFY(!sim.port().isEmpty());
    Ser2net server(sim.port(), telnet);
    QProcess p;
    p.start(QStringLiteral(RT8CTL_EXE), {"--port", server.url(), "--address", "1", "stream", "raw"});
    QVERIFY(p.waitForStarted(kBound));
    QByteArray out;
    QVERIFY(QTest::qWaitFor([&] {
        out += p.readAllStandardOutput();
        return out.count('\n') >= 3 || p.state() == QProcess::NotRunning;
    }, 60000));
    QVERIFY2(out.count('\n') >= 3, p.readAllStandardError().constData());
    server.kill();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 3);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("closed the connection")), qPrintable(err));
}

void NetEndToEndTest::connectFailures_data()
{
    QTest::addColumn<QStringList>("args");   // %FREE%: a port nobody listens at
    QTest::addColumn<bool>("silentServer");  // something listens at %FREE% and says nothing
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    const auto row = [](const char *name, const QStringList &args, int exit, const char *says, bool silent = false) {
        QTest::newRow(name) << args << silent << exit << QString::fromUtf8(says);
    };
    // A server that is not there: the port's fault, 3.
    row("refused", {"--port", "tcp://127.0.0.1:%FREE%", "find"}, 3, "Connection refused");
    row("name not found", {"--port", "rfc2217://no-such-host.invalid:4001", "find"}, 3, "Host not found");
    // --connect-timeout bounds the RFC 2217 negotiation too.
    row("no RFC 2217 within the connect timeout",
        {"--connect-timeout", "700", "--port", "rfc2217://127.0.0.1:%FREE%", "find"}, 3,
        "did not take up RFC 2217 within 0.7 s", true);
    // A URL that is none: the command line's, 2, before anything is tried.
    row("not a URL", {"--port", "tcp://127.0.0.1", "find"}, 2, "port number is missing");
    row("unknown scheme", {"--port", "udp://127.0.0.1:%FREE%", "find"}, 2, "unknown kind of network port");
    row("user and password: refused, never shown", {"--port", "tcp://op:secret@127.0.0.1:%FREE%", "find"}, 2,
        "no user name or password");
    // A port list glued with colons, as one without URLs is.
    row("port list with a URL separated by colons", {"--port", "1", "find"}, 2,
        "separated by \";\"");
}

void NetEndToEndTest::connectFailures()
{
    QFETCH(QStringList, args);
    QFETCH(bool, silentServer);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    if (!silentServer)
        server.close();
    for (QString &a : args)
        a.replace(QStringLiteral("%FREE%"), QString::number(port));
    // The silent server's connection is taken by the system, with no event
    // loop here: it is accepted, and then nothing is said.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORNRT8_PORTS"), QStringLiteral("/dev/no-such-rt8:tcp://127.0.0.1:%1").arg(port));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(RT8CTL_EXE), QStringList{"--timeout", "20000"} + args);
    const Result r = finish(p);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
    QVERIFY2(r.err.contains(says), qPrintable(describe(r)));
    QVERIFY2(!r.err.contains(QLatin1String("secret")), qPrintable(describe(r)));
}

void NetEndToEndTest::serverRefusalIsPassedOn_data() { bothKinds(); }

void NetEndToEndTest::serverRefusalIsPassedOn()
{
    // ser2net in front of a device that is not there: it takes the
    // connection, says why it cannot open the device, and closes.
    QFETCH(bool, telnet);
    Ser2net server(QStringLiteral("/dev/no-such-rt8-device"), telnet);
    for (int run = 0; run < 3; ++run) {
        const Result r = rt8ctl({"--lang", "en", "--port", server.url(), "find"});
        QVERIFY2(r.exitCode == 3, qPrintable(describe(r)));
        QVERIFY2(r.err.contains(QStringLiteral("the device server said “Device open failure")), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QLatin1String("remote host closed")), qPrintable(r.err));
    }
}

QTEST_MAIN(NetEndToEndTest)
#include "tst_net_e2e.moc"
