// Network port names and the Telnet / RFC 2217 side of rfc2217:// ports.

#include "link/netport.h"
#include "link/line.h"
#include "link/netaddress.h"

#include <QTest>

using namespace vorn;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// A reply frame of the device with 0xFF at one position.
QByteArray frameWithFF(int at)
{
    QByteArray f = hex("02000aee2101 28 0000 03");
    f[at] = char(0xFF);
    return f;
}

}  // namespace

class TstNetPort : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void shownName_data();
    void shownName();
    void serverWords_data();
    void serverWords();
    void server_data();
    void server();
    void sent();
    void settingsAnswers_data();
    void settingsAnswers();
    void iacAtEveryPosition();
};

void TstNetPort::parse_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("reason");   // part of the reason for a refusal
    QTest::newRow("tcp, IPv4") << "tcp://127.0.0.1:4001" << true << false << "127.0.0.1" << 4001 << "";
    QTest::newRow("rfc2217, host name") << "rfc2217://cab-5.plant.example:2217" << true << true
                                        << "cab-5.plant.example" << 2217 << "";
    QTest::newRow("IPv6 in brackets") << "tcp://[::1]:4001" << true << false << "::1" << 4001 << "";
    QTest::newRow("scheme in capitals, trailing slash") << "TCP://host:1/" << true << false << "host" << 1 << "";
    QTest::newRow("no port") << "tcp://host" << false << false << "" << 0 << "port number is missing";
    QTest::newRow("empty port") << "tcp://host:" << false << false << "" << 0 << "port number is missing";
    QTest::newRow("port 0") << "tcp://host:0" << false << false << "" << 0 << "not a port number";
    QTest::newRow("port too big") << "tcp://host:65536" << false << false << "" << 0 << "not a port number";
    QTest::newRow("port not a number") << "tcp://host:40x1" << false << false << "" << 0 << "not a port number";
    QTest::newRow("unknown scheme") << "udp://host:4001" << false << false << "" << 0 << "unknown kind";
    // A port list glued with colons around a URL.
    QTest::newRow("colon-separated list") << "/x:tcp://h:1" << false << false << "" << 0
                                          << "\"/x:tcp\" (tcp or rfc2217); a VORNRT8_PORTS list that holds a URL "
                                             "is separated by \";\"";
    QTest::newRow("no host") << "tcp://:4001" << false << false << "" << 0 << "host is missing";
    QTest::newRow("bare IPv6") << "tcp://::1:4001" << false << false << "" << 0 << "in brackets";
    QTest::newRow("IPv6 unclosed") << "tcp://[::1:4001" << false << false << "" << 0 << "closing";
    QTest::newRow("not IPv6 in brackets") << "tcp://[host]:4001" << false << false << "" << 0 << "not an IPv6";
    QTest::newRow("user and password") << "tcp://user:pw@host:4001" << false << false << "" << 0 << "no user name";
    QTest::newRow("a path after the port") << "tcp://host:4001/x" << false << false << "" << 0 << "nothing after";
    QTest::newRow("bad host name") << "tcp://ho st:4001" << false << false << "" << 0 << "not a host name";
}

void TstNetPort::parse()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    NetAddress a;
    QString why;
    QCOMPARE(parseNetAddress(url, &a, &why), ok);
    if (!ok) {
        QFETCH(QString, reason);
        QVERIFY2(why.contains(reason), qPrintable(why));
        QVERIFY2(!why.contains(QLatin1String("pw")), qPrintable(why));
        return;
    }
    QFETCH(bool, telnet);
    QFETCH(QString, host);
    QFETCH(int, port);
    QCOMPARE(a.kind == NetAddress::Kind::Rfc2217, telnet);
    QCOMPARE(a.host, host);
    QCOMPARE(int(a.port), port);
}

void TstNetPort::shownName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("device path") << "/dev/ttyUSB0" << "/dev/ttyUSB0";
    QTest::newRow("plain URL") << "tcp://host:4001" << "tcp://host:4001";
    QTest::newRow("user and password") << "tcp://user:pw@host:4001" << "tcp://host:4001";
    QTest::newRow("password with @") << "rfc2217://u:p@ss@[::1]:7" << "rfc2217://[::1]:7";
    QTest::newRow("scheme in capitals") << "TCP://bob:Secret1@127.0.0.1:47101/" << "TCP://127.0.0.1:47101/";
    QTest::newRow("broker") << "mqtt://u:Secret1@127.0.0.1:1883" << "mqtt://127.0.0.1:1883";
    QTest::newRow("broker, TLS, user only") << "mqtts://Secret1@broker.example:8883" << "mqtts://broker.example:8883";
    QTest::newRow("broker without user") << "mqtt://127.0.0.1" << "mqtt://127.0.0.1";
    QTest::newRow("unknown scheme") << "ftp://bob:Secret1@h:21" << "ftp://h:21";
    QTest::newRow("one slash") << "tcp:/bob:Secret1@127.0.0.1:1" << "tcp:/127.0.0.1:1";
    QTest::newRow("no slash") << "tcp:bob:Secret1@127.0.0.1:1" << "127.0.0.1:1";
    QTest::newRow("no scheme") << "bob:Secret1@127.0.0.1:1" << "127.0.0.1:1";
    QTest::newRow("password with /") << "tcp://bob:Se/cret1@h:1" << "tcp://h:1";
    QTest::newRow("only an @") << "@" << "";
}

void TstNetPort::shownName()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(shownPortName(name), shown);
    QVERIFY(!shownPortName(name).contains(QLatin1String("Secret1")));
}

void TstNetPort::server_data()
{
    // What the server sends, in pieces as they may come; the line's bytes that
    // come out, what is answered and where the negotiation stands.
    QTest::addColumn<QList<QByteArray>>("in");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("state");
    const QByteArray settings = Rfc2217Codec::lineSettings();
    using S = Rfc2217Codec::State;
    QTest::newRow("plain data") << QList<QByteArray>{hex("0102")} << hex("0102") << QByteArray() << int(S::Negotiating);
    QTest::newRow("server agrees: the line is set")
        << QList<QByteArray>{hex("fffd2c")} << QByteArray() << settings << int(S::Ready);
    QTest::newRow("server offers it too: agreed once, answered once")
        << QList<QByteArray>{hex("fffd2cfffb2cfffb2c")} << QByteArray() << settings + hex("fffd2c") << int(S::Ready);
    QTest::newRow("server refuses (DONT)") << QList<QByteArray>{hex("fffe2c")} << QByteArray() << QByteArray()
                                           << int(S::Refused);
    QTest::newRow("server refuses (WONT)") << QList<QByteArray>{hex("fffc2c")} << QByteArray() << QByteArray()
                                           << int(S::Refused);
    QTest::newRow("other options declined once, binary kept")
        << QList<QByteArray>{hex("fffb01fffb01fffd18fffd00fffb00")} << QByteArray() << hex("fffe01fffc18")
        << int(S::Negotiating);
    QTest::newRow("line-state and modem-state notices never reach the line")
        << QList<QByteArray>{hex("41fffa2c6a60fff042fffa2c6bb0fff043")} << hex("414243") << QByteArray()
        << int(S::Negotiating);
    QTest::newRow("server's answer with an escaped FF inside")
        << QList<QByteArray>{hex("fffa2c65ffff00fff0"), hex("07")} << hex("07") << QByteArray() << int(S::Negotiating);
    QTest::newRow("commands split between reads")
        << QList<QByteArray>{hex("01ff"), hex("fd"), hex("2c02ff"), hex("ff03fffa2c"), hex("6b10ff"), hex("f004")}
        << hex("0102ff0304") << settings << int(S::Ready);
    QTest::newRow("NOP and GA carry nothing") << QList<QByteArray>{hex("01fff102fff903")} << hex("010203")
                                              << QByteArray() << int(S::Negotiating);
}

void TstNetPort::server()
{
    QFETCH(QList<QByteArray>, in);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, replies);
    QFETCH(int, state);
    Rfc2217Codec c;
    QByteArray got, answered;
    for (const QByteArray &piece : in) {
        got += c.feed(piece);
        answered += c.takeReplies();
    }
    QCOMPARE(got.toHex(' '), data.toHex(' '));
    QCOMPARE(answered.toHex(' '), replies.toHex(' '));
    QCOMPARE(int(c.state()), state);
}

void TstNetPort::sent()
{
    // Opening: will use the COM-PORT-OPTION, binary both ways, no go-ahead.
    QCOMPARE(Rfc2217Codec::opening().toHex(' '), hex("fffb2cfffb00fffd00fffb03fffd03").toHex(' '));
    // The far port: 38400 baud, 8 bits, no parity, 1 stop bit, no flow control.
    QCOMPARE(Rfc2217Codec::lineSettings().toHex(' '),
             hex("fffa2c0100009600fff0" "fffa2c0208fff0" "fffa2c0301fff0" "fffa2c0401fff0" "fffa2c0501fff0").toHex(' '));
    // Purge: the server's buffer of what came from the device.
    QCOMPARE(Rfc2217Codec::purgeReceived().toHex(' '), hex("fffa2c0c01fff0").toHex(' '));
}

void TstNetPort::iacAtEveryPosition()
{
    // A frame with 0xFF at each of its positions goes out doubled and comes
    // back whole, however the server's stream is cut.
    const int length = int(frameWithFF(0).size());
    for (int at = 0; at < length; ++at) {
        const QByteArray f = frameWithFF(at);
        const QByteArray wire = Rfc2217Codec::escape(f);
        QCOMPARE(wire.size(), f.size() + 1);
        QCOMPARE(wire.mid(at, 2), hex("ffff"));
        for (int cut = 0; cut <= wire.size(); ++cut) {
            Rfc2217Codec c;
            QByteArray back = c.feed(wire.left(cut));
            back += c.feed(wire.mid(cut));
            QVERIFY2(back == f, qPrintable(QStringLiteral("FF at %1, cut at %2").arg(at).arg(cut)));
        }
    }
}

void TstNetPort::serverWords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("words");   // "": not a server's words
    QTest::newRow("ser2net refusal") << QByteArray("Device open failure: Value or file not found\r\n")
                                     << "Device open failure: Value or file not found";
    QTest::newRow("two lines") << QByteArray("Port already in use\r\nbye\r\n") << "Port already in use bye";
    QTest::newRow("UTF-8") << QByteArray("端口被占用\n") << "端口被占用";
    QTest::newRow("a reply") << hex("02000aee21010c0403cd03") << "";
    QTest::newRow("a record") << QByteArray("N12.5,-3,0,0,0,0,0,0,0,1000\r\n") << "";
    QTest::newRow("0xFF") << QByteArray(64, char(0xFF)) << "";
    QTest::newRow("text after a reply") << hex("02000aee21010c0403cd03") + QByteArray("closing\r\n") << "";
    QTest::newRow("nothing") << QByteArray() << "";
    QTest::newRow("a page of text") << QByteArray(600, 'a') << "";
}

void TstNetPort::serverWords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, words);
    QCOMPARE(vorn::serverWords(bytes), words);
}

void TstNetPort::settingsAnswers_data()
{
    // The server's answers to the line settings are counted; its notices and
    // answers to anything else are not.
    QTest::addColumn<QList<QByteArray>>("in");
    QTest::addColumn<int>("answered");
    QTest::newRow("none") << QList<QByteArray>{hex("fffd2c")} << 0;
    QTest::newRow("all five") << QList<QByteArray>{hex("fffa2c6500009600fff0fffa2c6608fff0fffa2c6701fff0"
                                                       "fffa2c6801fff0fffa2c6901fff0")}
                              << 5;
    QTest::newRow("split between reads") << QList<QByteArray>{hex("fffa"), hex("2c"), hex("65"), hex("00009600fff0")}
                                         << 1;
    QTest::newRow("an escaped FF in the value") << QList<QByteArray>{hex("fffa2c65ffff0000fff0")} << 1;
    QTest::newRow("line-state and modem-state notices") << QList<QByteArray>{hex("fffa2c6a60fff0fffa2c6bb0fff0")}
                                                        << 0;
    QTest::newRow("the purge's answer") << QList<QByteArray>{hex("fffa2c7001fff0")} << 0;
    QTest::newRow("another option's subnegotiation") << QList<QByteArray>{hex("fffa1865fff0")} << 0;
}

void TstNetPort::settingsAnswers()
{
    QFETCH(QList<QByteArray>, in);
    QFETCH(int, answered);
    Rfc2217Codec c;
    for (const QByteArray &piece : in)
        c.feed(piece);
    QCOMPARE(c.settingsAnswered(), answered);
}

QTEST_APPLESS_MAIN(TstNetPort)
#include "tst_netport.moc"
