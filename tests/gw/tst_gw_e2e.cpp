// rt8gw, the built program, against a real mosquitto on 127.0.0.1 and rt8sim
// devices on pseudo-terminals: what reaches a subscriber, the retained
// statuses, the last will, a broker that goes away and comes back, a device
// unplugged, configurations with mistakes, secrets never shown, two gateways
// with one client id, and what systemd is told.

#include "e2e/simprocess.h"
#include "support/gateway.h"
#include "support/mosquitto.h"

#include "protocol/reply.h"
#include "protocol/rtxfile.h"
#include "protocol/tablecompare.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <QRegularExpression>
#include <QScopeGuard>

#include <cstring>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vorn;

namespace {

constexpr int kBound = 30000;   // for anything to arrive on a busy machine

// JSON written with single quotes.
QString J(const char *text)
{
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

using vorn::test::Broker;
using vorn::test::freePort;
using vorn::test::gatewayConfig;
using vorn::test::Process;
using vorn::test::sentSets;
using vorn::test::Subscriber;
using Gateway = vorn::test::GatewayProcess;

// A published value as text to compare with what was sent: numbers by value.
bool sameValues(const QJsonArray &published, const QStringList &sent)
{
    if (published.size() != sent.size())
        return false;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const QJsonValue v = published.at(i);
        bool ok = false;
        const double d = sent[i].toDouble(&ok);
        if (v.isDouble() ? !(ok && d == v.toDouble()) : v.toString() != sent[i])
            return false;
    }
    return true;
}

}  // namespace

class TestGatewayE2e : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_run.init(); }
    void cleanup() { m_run.cleanup(); }
    void initTestCase();
    void configMistakes_data();
    void configMistakes();
    void secretsNeverShown_data();
    void secretsNeverShown();
    void twoGatewaysOneClientId();
    void systemdNotifications();
    void publishesEveryValueAndStopsCleanly();
    void lastWillOnKill();
    void brokerAwayAndBack();
    void deviceLateUnpluggedAndBack();
    void keepsTheDeviceMeant_data();
    void keepsTheDeviceMeant();
    void silentWhileFrozen();
    void configTopicSaysWhatTheDevicesHold();

private:
    FailFastRun m_run;
    QTemporaryDir m_dir;
    QString m_link;   // a link to /dev/null
};

void TestGatewayE2e::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_link = m_dir.filePath(QStringLiteral("rt8"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), m_link));
}

void TestGatewayE2e::configMistakes_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("said");   // the key, or the reason for the file as a whole
    const QString dev = J("{'name':'cab1','port':'/dev/ttyUSB0','address':1,'mode':'raw'}");
    const auto with = [&](const QString &broker, const QString &devices) {
        return J("{'broker':%1,'devices':%2}").arg(broker, devices);
    };
    const QString broker = J("{'url':'mqtt://127.0.0.1:1883','prefix':'plant/rt8'}");
    const QString list = QLatin1Char('[') + dev + QLatin1Char(']');
    QTest::newRow("not JSON") << QStringLiteral("{\"broker\":") << QStringLiteral("not valid JSON");
    QTest::newRow("not an object") << QStringLiteral("[]") << QStringLiteral("must be a JSON object");
    QTest::newRow("unknown key") << with(broker, list).replace(QStringLiteral("\"devices\""), QStringLiteral("\"device\""))
                                 << QStringLiteral(": device: unknown key");
    QTest::newRow("no broker") << J("{'devices':%1}").arg(list) << QStringLiteral(": broker: missing");
    QTest::newRow("bad scheme") << with(J("{'url':'http://127.0.0.1','prefix':'p'}"), list) << QStringLiteral(": broker.url: must be");
    QTest::newRow("port 0") << with(J("{'url':'mqtt://127.0.0.1:0','prefix':'p'}"), list) << QStringLiteral(": broker.url: must be");
    QTest::newRow("wildcard prefix") << with(J("{'url':'mqtt://h','prefix':'plant/#'}"), list) << QStringLiteral(": broker.prefix: must not contain +");
    QTest::newRow("password in JSON") << with(J("{'url':'mqtt://h','prefix':'p','username':'u','password':'secret'}"), list)
                                      << QStringLiteral(": broker.password: no password in the configuration");
    QTest::newRow("password file unreadable") << with(J("{'url':'mqtt://h','prefix':'p','username':'u','password_file':'/nonexistent/pw'}"), list)
                                              << QStringLiteral(": broker.password_file: cannot read");
    QTest::newRow("mqtts without CA") << with(J("{'url':'mqtts://h','prefix':'p'}"), list) << QStringLiteral(": broker.ca_file: mqtts:// needs");
    QTest::newRow("queue size 0") << with(J("{'url':'mqtt://h','prefix':'p','queue_size':0}"), list) << QStringLiteral(": broker.queue_size: must be a whole number");
    QTest::newRow("no devices") << with(broker, QStringLiteral("[]")) << QStringLiteral(": devices: at least one");
    QTest::newRow("mode") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("\"raw\"", "\"scaled\""))) << QStringLiteral(": devices[0].mode: must be raw or target");
    QTest::newRow("address 256") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("\"address\":1", "\"address\":256"))) << QStringLiteral(": devices[0].address: must be a whole number from 0 to 255");
    QTest::newRow("address as text") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("\"address\":1", "\"address\":\"1\""))) << QStringLiteral(": devices[0].address: must be a whole number");
    QTest::newRow("port 17") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("/dev/ttyUSB0", "17"))) << QStringLiteral(": devices[0].port: a port number is 1 to 16");
    QTest::newRow("name with /") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("cab1", "a/b"))) << QStringLiteral(": devices[0].name: must not contain /");
    QTest::newRow("name gateway") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("cab1", "gateway"))) << QStringLiteral(": devices[0].name: \"gateway\"");
    QTest::newRow("same name") << with(broker, QStringLiteral("[%1,%2]").arg(dev, QString(dev).replace("ttyUSB0", "ttyUSB1"))) << QStringLiteral(": devices[1].name: already the name");
    // One line named twice, however it is written.
    const auto two = [&](const QString &first, const QString &second) {
        return with(broker, QStringLiteral("[%1,%2]").arg(QString(dev).replace("/dev/ttyUSB0", first),
                                                          QString(dev).replace("cab1", "cab2").replace("/dev/ttyUSB0", second)));
    };
    const auto sameLine = [](const QString &second, const QString &first) {
        return QStringLiteral(": devices[1].port: device cab2 (%1) and device cab1 (%2) are on the same line").arg(second, first);
    };
    QTest::newRow("same port") << two("/dev/ttyUSB0", "/dev/ttyUSB0") << sameLine("/dev/ttyUSB0", "/dev/ttyUSB0");
    QTest::newRow("same line: a link and its device") << two("/dev/null", m_link) << sameLine(m_link, "/dev/null");
    QTest::newRow("same line: a port number and its device") << two("/dev/null", "1") << sameLine("1", "/dev/null");
    QTest::newRow("same line: /./ and ..") << two("/dev/null", "/dev/./../dev/null") << sameLine("/dev/./../dev/null", "/dev/null");
    QTest::newRow("same line: localhost and 127.0.0.1") << two("tcp://127.0.0.1:4001", "tcp://localhost:4001")
                                                        << sameLine("tcp://localhost:4001", "tcp://127.0.0.1:4001");
    QTest::newRow("same line: localhost and ::1") << two("tcp://localhost:4001", "tcp://[::1]:4001")
                                                  << sameLine("tcp://[::1]:4001", "tcp://localhost:4001");
    QTest::newRow("same line: scheme case and a trailing /") << two("tcp://127.0.0.1:4001", "TCP://127.0.0.1:4001/")
                                                             << sameLine("TCP://127.0.0.1:4001/", "tcp://127.0.0.1:4001");
    QTest::newRow("same line: tcp and rfc2217") << two("tcp://127.0.0.1:4001", "rfc2217://127.0.0.1:4001")
                                                << sameLine("rfc2217://127.0.0.1:4001", "tcp://127.0.0.1:4001");
    QTest::newRow("URL without a port") << two("/dev/ttyUSB0", "tcp://127.0.0.1")
                                        << QStringLiteral(": devices[1].port: network port tcp://127.0.0.1 is not usable: the port number is missing");
    QTest::newRow("URL with a user part") << two("/dev/ttyUSB0", "tcp://bob:Secret1@127.0.0.1:4001")
                                          << QStringLiteral(": devices[1].port: a network port takes no user name or password: tcp://127.0.0.1:4001");
    QTest::newRow("broker URL with a user part") << with(J("{'url':'mqtt://u:Secret1@127.0.0.1:1883','prefix':'p'}"), list)
                                                 << QStringLiteral(": broker.url: the user name goes in username, the password in password_file, not in the URL: mqtt://127.0.0.1:1883");
    QTest::newRow("silence_s 0") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("\"mode\"", "\"silence_s\":0,\"mode\"")))
                                 << QStringLiteral(": devices[0].silence_s: must be a whole number from 1 to 3600");
    QTest::newRow("silence_s 1.5") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("\"mode\"", "\"silence_s\":1.5,\"mode\"")))
                                   << QStringLiteral(": devices[0].silence_s: must be a whole number from 1 to 3600");
    QTest::newRow("digits 256") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("\"mode\"", "\"digits\":256,\"mode\"")))
                                << QStringLiteral(": devices[0].digits: must be a whole number from 0 to 255");
    QTest::newRow("sound: two servers, one host") << two("tcp://127.0.0.1:4001", "rfc2217://127.0.0.1:4002") << QString();
    QTest::newRow("sound: silence_s and digits")
        << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace("\"mode\"", "\"silence_s\":3600,\"digits\":40,\"mode\""))) << QString();
    QTest::newRow("no mode") << with(broker, QStringLiteral("[%1]").arg(QString(dev).replace(",\"mode\":\"raw\"", ""))) << QStringLiteral(": devices[0].mode: missing");
    QTest::newRow("sound") << with(broker, list) << QString();
    // A gateway that serves Modbus alone, and its mistakes.
    const auto modbusAlone = [&](const QString &modbus, const QString &devices) {
        return J("{'modbus':%1,'devices':%2}").arg(modbus, devices);
    };
    QTest::newRow("sound: Modbus alone") << modbusAlone(J("{'listen':'[::1]:1502'}"), list) << QString();
    QTest::newRow("modbus: listen") << modbusAlone(J("{'listen':'::1:1502'}"), list)
                                    << QStringLiteral(": modbus.listen: must be HOST:PORT");
    QTest::newRow("modbus: one unit twice")
        << modbusAlone(J("{}"), QStringLiteral("[%1,%2]").arg(dev, QString(dev).replace("cab1", "cab2").replace("ttyUSB0", "ttyUSB1").replace("\"mode\"", "\"unit\":1,\"mode\"")))
        << QStringLiteral(": devices[1].unit: unit 1 is already device cab1's");
    QTest::newRow("modbus: address 0 without unit")
        << modbusAlone(J("{}"), QStringLiteral("[%1]").arg(QString(dev).replace("\"address\":1", "\"address\":0")))
        << QStringLiteral(": devices[0].unit: missing: address 0 cannot be a Modbus unit");
}

void TestGatewayE2e::configMistakes()
{
    QFETCH(QString, config);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("gw.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(config.toUtf8());
    f.close();
    QProcess p;
    // Port 1 is the link to /dev/null.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORNRT8_PORTS"), m_link);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(RT8GW_EXE), {QStringLiteral("--check"), QStringLiteral("--config"), f.fileName(),
                                        QStringLiteral("--lang"), QStringLiteral("en")});
    QVERIFY(p.waitForFinished(kBound));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(!err.contains(QLatin1String("Secret1")), qPrintable(err));
    if (said.isEmpty()) {
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(err.contains(QRegularExpression(QStringLiteral("configuration sound: \\d devices?"))), qPrintable(err));
    } else {
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.startsWith(QStringLiteral("rt8gw: ") + f.fileName() + QLatin1Char(':')) && err.contains(said), qPrintable(err));
    }
}

void TestGatewayE2e::secretsNeverShown_data()
{
    // Where rt8gw names a broker or a port, with a password "Secret1" in it:
    // --check (refusing or passing), the start refused, and the messages of
    // a port tried again and again. stop: the words to wait for, then the
    // gateway is stopped (running: 0) or the exit code it ends with.
    QTest::addColumn<bool>("check");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("ports");   // VORNRT8_PORTS
    QTest::addColumn<int>("exitCode");    // -1: runs until stopped
    QTest::addColumn<QString>("said");
    const QString broker = QStringLiteral("mqtt://127.0.0.1:%1").arg(freePort());   // nobody there
    const QString url = QStringLiteral("tcp://bob:Secret1@127.0.0.1:47101");
    QTest::newRow("--check: broker URL") << true << "mqtt://u:Secret1@127.0.0.1:1883" << "/dev/null" << "" << 2
                                         << "broker.url: the user name goes in username";
    QTest::newRow("--check: broker URL mistyped") << true << "mqtt:/u:Secret1@127.0.0.1" << "/dev/null" << "" << 2
                                                  << "broker.url: the user name goes in username, the password in password_file, not in the URL: mqtt:/127.0.0.1";
    QTest::newRow("--check: device URL") << true << broker << url << "" << 2 << "devices[0].port: a network port takes no user name or password: tcp://127.0.0.1:47101";
    QTest::newRow("--check: device URL, unknown scheme") << true << broker << "ftp://bob:Secret1@127.0.0.1:21" << "" << 2
                                                         << "devices[0].port: a network port takes no user name or password: ftp://127.0.0.1:21";
    QTest::newRow("--check: device URL mistyped") << true << broker << "tcp:/bob:Secret1@127.0.0.1:47101" << "" << 2
                                                  << "devices[0].port: a network port takes no user name or password: tcp:/127.0.0.1:47101";
    QTest::newRow("--check: a port number standing for a URL") << true << broker << "1" << url + ';' << 0
                                                               << "device cab1: port 1 = tcp://127.0.0.1:47101, address 1";
    QTest::newRow("start: broker URL") << false << "mqtt://u:Secret1@127.0.0.1:1883" << "/dev/null" << "" << 2
                                       << "broker.url: the user name goes in username";
    QTest::newRow("start: device URL") << false << broker << url << "" << 2 << "devices[0].port: a network port takes no user name or password";
    QTest::newRow("tried again: a port number standing for a URL") << false << broker << "1" << url + ';' << -1
                                                                   << "device cab1: lost (1: tcp://127.0.0.1:47101";
    // Without "://" the list is split at ':': port 3 is "Secret1@127.0.0.1".
    QTest::newRow("tried again: a mistyped URL in the port list") << false << broker << "3" << "tcp:/bob:Secret1@127.0.0.1:47101"
                                                                  << -1 << "device cab1: lost (3: 127.0.0.1";
}

void TestGatewayE2e::secretsNeverShown()
{
    QFETCH(bool, check);
    QFETCH(QString, url);
    QFETCH(QString, port);
    QFETCH(QString, ports);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString config = QString::fromUtf8(QJsonDocument(QJsonObject{
        {"broker", QJsonObject{{"url", url}, {"prefix", "plant/rt8"}}},
        {"devices", QJsonArray{QJsonObject{{"name", "cab1"}, {"port", port}, {"address", 1}, {"mode", "raw"}}}}}).toJson());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORNRT8_PORTS"), ports);
    Gateway gw(dir, config, check ? QStringList{QStringLiteral("--check")} : QStringList(), env);
    if (exitCode >= 0) {
        QVERIFY(gw.waitForFinished(kBound));
        QCOMPARE(gw.exitCode(), exitCode);
    } else {
        // Tried at least twice (the reason is said once, the tries go on).
        QTRY_VERIFY2_WITH_TIMEOUT(gw.err.contains(said) && gw.err.contains(QLatin1String("MQTT broker")), qPrintable(gw.err), kBound);
        QTest::qWait(2500);
        QCOMPARE(gw.state(), QProcess::Running);
        gw.end();
    }
    gw.err += QString::fromUtf8(gw.readAllStandardError());
    QVERIFY2(gw.err.contains(said), qPrintable(gw.err));
    QVERIFY2(!gw.err.contains(QLatin1String("Secret1")) && !gw.err.contains(QLatin1String("bob")), qPrintable(gw.err));
}

void TestGatewayE2e::twoGatewaysOneClientId()
{
    Broker broker;
    QVERIFY(broker.start());
    Subscriber sub(broker.port, QStringLiteral("plant/rt8/gateway/status"));
    QTRY_VERIFY_WITH_TIMEOUT(sub.state() == QProcess::Running, kBound);
    QTemporaryDir dir;
    // Devices that are not there: only the broker connection matters.
    const QString config = gatewayConfig(broker.port, {{"cab1", dir.filePath(QStringLiteral("none")), 1, "raw"}},
                                      {}, {{"client_id", "cabinet-7"}});
    Gateway first(dir, config, {}, QProcessEnvironment::systemEnvironment(), QStringLiteral("first.json"));
    Gateway second(dir, config, {}, QProcessEnvironment::systemEnvironment(), QStringLiteral("second.json"));
    QTRY_VERIFY_WITH_TIMEOUT(sub.on("plant/rt8/gateway/status").contains(QStringLiteral("online")), kBound);
    // What a subscriber sees of the two for 20 s: one takes the connection
    // from the other (offline as its last will, online), then quiet.
    QTest::qWait(20000);
    const QStringList seen = sub.on("plant/rt8/gateway/status");
    qsizetype changes = 0;
    for (qsizetype i = 1; i < seen.size(); ++i)
        changes += seen[i] != seen[i - 1];
    QVERIFY2(changes <= 2, qPrintable(seen.join(' ')));
    const QString takenOver = QStringLiteral("another client with client id cabinet-7 took over the connection");
    QVERIFY2(first.err.count(takenOver) + second.err.count(takenOver) == 1, qPrintable(first.err + second.err));
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(second.state(), QProcess::Running);
}

void TestGatewayE2e::systemdNotifications()
{
    Broker broker;
    QVERIFY(broker.start());
    SimProcess sim({"--period", "100"});
    QVERIFY(!sim.port().isEmpty());
    QTemporaryDir dir;
    // The service manager's side: a datagram socket of the test's own.
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("notify")));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof a.sun_path);
    std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
    QStringList told;
    const auto take = [&] {
        char b[4096];
        ssize_t n;
        while ((n = ::recv(fd, b, sizeof b, 0)) > 0)
            told.append(QString::fromUtf8(b, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        return true;
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QFile::decodeName(path));
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("2000000"));
    Gateway gw(dir, gatewayConfig(broker.port, {{"cab1", sim.port(), 1, "raw"}}), {}, env);
    QTRY_VERIFY2_WITH_TIMEOUT(take() && told.contains(QStringLiteral("READY=1")), qPrintable(told.join('|') + gw.err), kBound);
    QTRY_VERIFY2_WITH_TIMEOUT(take() && told.contains(QStringLiteral("STATUS=1 of 1 devices online")), qPrintable(told.join('|')), kBound);
    // Before the device's values: none online.
    QCOMPARE(told.filter(QStringLiteral("STATUS=")).value(0), QStringLiteral("STATUS=0 of 1 devices online"));
    QTRY_VERIFY2_WITH_TIMEOUT(take() && told.count(QStringLiteral("WATCHDOG=1")) >= 3, qPrintable(told.join('|')), kBound);
    QVERIFY(!told.contains(QStringLiteral("STOPPING=1")));
    ::kill(pid_t(gw.processId()), SIGTERM);
    QVERIFY(gw.waitForFinished(kBound));
    QCOMPARE(gw.exitCode(), 0);
    take();
    QVERIFY2(told.contains(QStringLiteral("STOPPING=1")), qPrintable(told.join('|')));
    QVERIFY(told.indexOf(QStringLiteral("READY=1")) < told.indexOf(QStringLiteral("STOPPING=1")));
}

void TestGatewayE2e::publishesEveryValueAndStopsCleanly()
{
    Broker broker;
    QVERIFY(broker.start());
    // A raw device fast, a target device at the pace its records need.
    SimProcess raw({"--address", "1", "--period", "100", "--log-sent"});
    SimProcess target({"--address", "5", "--period", "500", "--log-sent"});
    QVERIFY(!raw.port().isEmpty() && !target.port().isEmpty());
    Subscriber sub(broker.port, QStringLiteral("plant/rt8/#"));
    QTRY_VERIFY_WITH_TIMEOUT(sub.state() == QProcess::Running, kBound);
    QTemporaryDir dir;
    Gateway gw(dir, gatewayConfig(broker.port, {{"cab1", raw.port(), 1, "raw"}, {"cab2", target.port(), 5, "target"}}));
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on("plant/rt8/cab1/values").size() >= 20 && sub.on("plant/rt8/cab2/values").size() >= 3,
                              qPrintable(gw.err + sub.out.right(2000)), kBound);

    // Retained: a subscriber that comes later is told every status at once.
    Subscriber late(broker.port, QStringLiteral("plant/rt8/+/status"));
    QTRY_VERIFY_WITH_TIMEOUT(late.on("plant/rt8/gateway/status") == QStringList{"online"}
                             && late.on("plant/rt8/cab1/status") == QStringList{"online"}
                             && late.on("plant/rt8/cab2/status") == QStringList{"online"}, kBound);

    ::kill(pid_t(gw.processId()), SIGTERM);
    QVERIFY(gw.waitForFinished(kBound));
    QCOMPARE(gw.exitStatus(), QProcess::NormalExit);
    QCOMPARE(gw.exitCode(), 0);
    // Both devices were told to stop before the gateway went.
    QTRY_VERIFY_WITH_TIMEOUT(raw.log().contains(QLatin1String("feedback stop")) && target.log().contains(QLatin1String("feedback stop")), kBound);
    QTRY_VERIFY_WITH_TIMEOUT(sub.on("plant/rt8/gateway/status").endsWith(QStringLiteral("offline")), kBound);
    QCOMPARE(sub.on("plant/rt8/cab1/status").last(), QStringLiteral("offline"));
    QCOMPARE(sub.on("plant/rt8/cab2/status").last(), QStringLiteral("offline"));

    // Every set the devices sent, in order, up to the stop; none twice.
    for (const auto &[name, sim, mode] : {std::tuple{"cab1", &raw, "raw"}, std::tuple{"cab2", &target, "target"}}) {
        const QList<QJsonObject> published = sub.values(QStringLiteral("plant/rt8/%1/values").arg(QLatin1String(name)));
        const QList<QStringList> sent = sentSets(*sim);
        QVERIFY2(published.size() <= sent.size() && published.size() + 2 >= sent.size(),
                 qPrintable(QStringLiteral("%1: %2 published, %3 sent").arg(name).arg(published.size()).arg(sent.size())));
        for (qsizetype i = 0; i < published.size(); ++i) {
            QCOMPARE(published[i].value("mode").toString(), QLatin1String(mode));
            QVERIFY2(sameValues(published[i].value("values").toArray(), sent[i]),
                     qPrintable(QStringLiteral("%1 #%2: %3 vs %4").arg(name).arg(i)
                                    .arg(QString::fromUtf8(QJsonDocument(published[i]).toJson(QJsonDocument::Compact)), sent[i].join(','))));
            QVERIFY(QDateTime::fromString(published[i].value("time").toString(), Qt::ISODateWithMs).isValid());
        }
    }
}

void TestGatewayE2e::lastWillOnKill()
{
    Broker broker;
    QVERIFY(broker.start());
    SimProcess sim({"--period", "100"});
    QVERIFY(!sim.port().isEmpty());
    Subscriber sub(broker.port, QStringLiteral("plant/rt8/gateway/status"));
    QTemporaryDir dir;
    Gateway gw(dir, gatewayConfig(broker.port, {{"cab1", sim.port(), 1, "raw"}}));
    QTRY_VERIFY_WITH_TIMEOUT(sub.on("plant/rt8/gateway/status").contains(QStringLiteral("online")), kBound);
    gw.kill();
    QVERIFY(gw.waitForFinished(kBound));
    QTRY_VERIFY_WITH_TIMEOUT(sub.on("plant/rt8/gateway/status").endsWith(QStringLiteral("offline")), kBound);
}

void TestGatewayE2e::brokerAwayAndBack()
{
    Broker broker;
    QVERIFY(broker.start());
    SimProcess sim({"--period", "100", "--log-sent"});
    QVERIFY(!sim.port().isEmpty());
    QTemporaryDir dir;
    Gateway gw(dir, gatewayConfig(broker.port, {{"cab1", sim.port(), 1, "raw"}}, {}, {{"queue_size", 5}}));
    {
        Subscriber sub(broker.port, QStringLiteral("plant/rt8/#"));
        QTRY_VERIFY_WITH_TIMEOUT(sub.on("plant/rt8/cab1/values").size() >= 3, kBound);
    }
    broker.proc.end();
    // Away while the device sends at least 20 more sets: more than the queue holds.
    const qsizetype sentBefore = sentSets(sim).size();
    QTRY_VERIFY_WITH_TIMEOUT(sentSets(sim).size() >= sentBefore + 20, kBound);
    QVERIFY(broker.start());
    Subscriber sub(broker.port, QStringLiteral("plant/rt8/#"));
    // Retained, so told whenever the subscriber comes.
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on("plant/rt8/gateway/dropped").isEmpty(), kBound);
    const QJsonObject dropped = sub.values("plant/rt8/gateway/dropped").last();
    QVERIFY2(dropped.value("dropped").toInt() >= 15, qPrintable(sub.on("plant/rt8/gateway/dropped").last()));
    QCOMPARE(dropped.value("devices").toObject().value("cab1").toInt(), dropped.value("dropped").toInt());
    QCOMPARE(dropped.value("total").toInt(), dropped.value("dropped").toInt());
    QTRY_VERIFY_WITH_TIMEOUT(sub.on("plant/rt8/cab1/values").size() >= 10, kBound);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("plant/rt8/gateway/status").value(0), QStringLiteral("online"), kBound);
    QVERIFY2(gw.err.contains(QLatin1String("oldest sets of values dropped")), qPrintable(gw.err));
}

void TestGatewayE2e::deviceLateUnpluggedAndBack()
{
    Broker broker;
    QVERIFY(broker.start());
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("rt8"));
    Subscriber sub(broker.port, QStringLiteral("plant/rt8/cab1/status"));
    // The port is not there yet: tried again, not fatal.
    Gateway gw(dir, gatewayConfig(broker.port, {{"cab1", link, 1, "raw"}}));
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status"), QStringList{"lost"}, kBound);
    QVERIFY(gw.state() == QProcess::Running);
    SimProcess sim({"--period", "100", "--link", link, "--unplug-after", "6", "--replug-after", "9"});
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status"), (QStringList{"lost", "online"}), kBound);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status"), (QStringList{"lost", "online", "lost"}), kBound);
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status") == (QStringList{"lost", "online", "lost", "online"}),
                              qPrintable(gw.err + sim.log()), kBound);
}

void TestGatewayE2e::keepsTheDeviceMeant_data()
{
    QTest::addColumn<int>("address");           // configured
    QTest::addColumn<QStringList>("other");     // the device put in its place
    QTest::addColumn<QString>("status");        // while it is there
    QTest::newRow("swapped for one that does not answer, then back")
        << 1 << QStringList{"--address", "2", "--digits", "40"} << QStringLiteral("no-answer");
    QTest::newRow("any device to 255: another is not taken")
        << 255 << QStringList{"--address", "2", "--digits", "8"} << QStringLiteral("other-device");
}

void TestGatewayE2e::keepsTheDeviceMeant()
{
    QFETCH(int, address);
    QFETCH(QStringList, other);
    QFETCH(QString, status);
    Broker broker;
    QVERIFY(broker.start());
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("rt8"));
    const QStringList original{"--address", "1", "--digits", "40", "--period", "100", "--link", link};
    auto device = std::make_unique<SimProcess>(original);
    QVERIFY(!device->port().isEmpty());
    Subscriber sub(broker.port, QStringLiteral("plant/rt8/cab1/#"));
    Gateway gw(dir, gatewayConfig(broker.port, {{"cab1", link, address, "raw"}}));
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on("plant/rt8/cab1/values").size() >= 3, qPrintable(gw.err), kBound);
    QCOMPARE(sub.on("plant/rt8/cab1/status"), QStringList{"online"});

    // Another device at the same path: never taken, nothing asked of it
    // but who it is, none of its values published.
    device.reset();
    device = std::make_unique<SimProcess>(other + QStringList{"--period", "100", "--link", link, "--log-sent"});
    QVERIFY(!device->port().isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status").endsWith(status), qPrintable(gw.err), kBound);
    const qsizetype published = sub.on("plant/rt8/cab1/values").size();
    QVERIFY2(gw.err.contains(QStringLiteral("cab1: ") + status), qPrintable(gw.err));
    QVERIFY(!device->log().contains(QLatin1String("feedback raw")));
    QVERIFY(device->logLines(QStringLiteral("sent: ")).size() <= 3);   // connection-test answers at most

    // The device meant back: online again, without a restart.
    device.reset();
    device = std::make_unique<SimProcess>(original);
    QVERIFY(!device->port().isEmpty());
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status").endsWith(QStringLiteral("online"))
                                  && sub.on("plant/rt8/cab1/values").size() > published + 3,
                              qPrintable(gw.err + sub.on("plant/rt8/cab1/status").join(' ')), 2 * kBound);
    QVERIFY(gw.state() == QProcess::Running);
}

void TestGatewayE2e::silentWhileFrozen()
{
    Broker broker;
    QVERIFY(broker.start());
    SimProcess sim({"--period", "100"});
    QVERIFY(!sim.port().isEmpty());
    Subscriber sub(broker.port, QStringLiteral("plant/rt8/cab1/status"));
    QTemporaryDir dir;
    Gateway gw(dir, gatewayConfig(broker.port, {{"cab1", sim.port(), 1, "raw"}}));
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status"), QStringList{"online"}, kBound);
    // Frozen: the line stays open, the values stop.
    const auto pid = pid_t(sim.process().processId());
    ::kill(pid, SIGSTOP);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status"), (QStringList{"online", "silent"}), kBound);
    ::kill(pid, SIGCONT);
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on("plant/rt8/cab1/status") == (QStringList{"online", "silent", "online"}),
                              qPrintable(gw.err), 2 * kBound);
}

QTEST_GUILESS_MAIN(TestGatewayE2e)
void TestGatewayE2e::configTopicSaysWhatTheDevicesHold()
{
    Broker broker;
    QVERIFY(broker.start());
    // Three devices as they come: each holds the table every RT8 starts with.
    // The third leaves read-backs unanswered.
    SimProcess equal({"--address", "1", "--period", "100"});
    SimProcess drifted({"--address", "2", "--period", "100"});
    SimProcess unread({"--address", "3", "--period", "100", "--ignore-read-back"});
    QVERIFY(!equal.port().isEmpty() && !drifted.port().isEmpty() && !unread.port().isEmpty());
    QTemporaryDir dir;
    const ChannelTable held = startTable();
    ChannelTable commissioned = held;
    commissioned[3].upper = QStringLiteral("1200");
    commissioned[7].formula = QStringLiteral("大于");
    // "1000.0" is kept as 1000: equal.
    ChannelTable typed = held;
    typed[0].upper = QStringLiteral("1000.0");
    for (const auto &[file, table] : {std::pair{"typed.RTX", typed}, std::pair{"tables/commissioned.RTX", commissioned}}) {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tables")));
        QVERIFY(saveRtxFile(dir.filePath(QLatin1String(file)), encodeRtx(table).value()));
    }
    const QJsonObject brokerConfig{{"url", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port)}, {"prefix", "plant/rt8"}};
    const QJsonArray devices{
        QJsonObject{{"name", "cab1"}, {"port", equal.port()}, {"address", 1}, {"mode", "raw"}, {"expect", "typed.RTX"}},
        QJsonObject{{"name", "cab2"}, {"port", drifted.port()}, {"address", 2}, {"mode", "raw"},
                    {"expect", "tables/commissioned.RTX"}},
        QJsonObject{{"name", "cab3"}, {"port", unread.port()}, {"address", 3}, {"mode", "raw"}, {"expect", "typed.RTX"}}};
    const QString config = QString::fromUtf8(QJsonDocument(QJsonObject{{"broker", brokerConfig}, {"devices", devices}}).toJson());

    Subscriber sub(broker.port, QStringLiteral("plant/rt8/#"));
    QTRY_VERIFY_WITH_TIMEOUT(sub.state() == QProcess::Running, kBound);
    Gateway gw(dir, config);
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on("plant/rt8/cab1/config").size() == 1 && sub.on("plant/rt8/cab2/config").size() == 1
                                  && sub.on("plant/rt8/cab3/config").size() == 1
                                  && sub.on("plant/rt8/cab3/values").size() >= 3,
                              qPrintable(gw.err + sub.out.right(2000)), kBound);

    const QString hash = blocksHash(encodeTable(held).value());
    QJsonObject cab1 = sub.values("plant/rt8/cab1/config").first();
    QVERIFY(QDateTime::fromString(cab1.take("time").toString(), Qt::ISODateWithMs).isValid());
    QCOMPARE(cab1, (QJsonObject{{"equal", true}, {"differences", QJsonArray()}, {"hash", hash}}));
    QJsonObject cab2 = sub.values("plant/rt8/cab2/config").first();
    cab2.remove("time");
    QCOMPARE(cab2, (QJsonObject{{"equal", false},
                                {"differences",
                                 QJsonArray{QJsonObject{{"channel", 3}, {"field", "upper"}, {"expected", 1200}, {"found", 1000}},
                                            QJsonObject{{"channel", 7}, {"field", "formula"}, {"expected", "大于"},
                                                        {"found", "固定关"}}}},
                                {"hash", hash}}));
    // The read-back that failed did not stop the values.
    QJsonObject cab3 = sub.values("plant/rt8/cab3/config").first();
    QVERIFY2(cab3.value("equal").isNull() && !cab3.value("error").toString().isEmpty(),
             qPrintable(sub.on("plant/rt8/cab3/config").first()));
    QVERIFY(!cab3.contains("hash"));
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("plant/rt8/cab3/status").value(0), QStringLiteral("online"), kBound);
    QVERIFY(unread.log().contains(QLatin1String("read-back ignored")));
    // Read back before the values were asked for.
    const QString log = drifted.log();
    QVERIFY2(log.indexOf(QLatin1String("read-back ->")) >= 0
                 && log.indexOf(QLatin1String("read-back ->")) < log.indexOf(QLatin1String("feedback raw")),
             qPrintable(log));

    // Retained: a later subscriber is told at once.
    Subscriber late(broker.port, QStringLiteral("plant/rt8/+/config"));
    QTRY_COMPARE_WITH_TIMEOUT(late.on("plant/rt8/cab2/config").size(), 1, kBound);

    // --check reads the files named, from the configuration's folder.
    QFile::remove(dir.filePath("typed.RTX"));
    Process check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral(RT8GW_EXE), {"--config", dir.filePath("rt8gw.json"), "--check", "--lang", "en"});
    QVERIFY(check.waitForFinished(kBound));
    QVERIFY(check.exitCode() != 0);
    QVERIFY2(check.out.contains(QLatin1String("devices[0].expect")), qPrintable(check.out));
}

#include "tst_gw_e2e.moc"
