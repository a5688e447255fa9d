// The file types the desktop learns from the package: the sealed container by its magic
// number and its suffix, the output of each method that can be decoded by its suffix (where no
// other format uses it), and the desktop entry that offers Zorvak for all of them. The package file
// is read as the desktop's MIME database reads it (through Qt's, from a data directory of the
// test's own).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <map>

#include "codecs/methods.h"
#include "files/seal.h"

namespace {

const QString package_file = QStringLiteral(ZORVAK_SOURCE_DIR "/shell/resources/zorvak-mime.xml");
const QString desktop_file = QStringLiteral(ZORVAK_SOURCE_DIR "/shell/resources/zorvak.desktop");

QString type_of_method(const method_entry& entry) {
  return QStringLiteral("application/x-zorvak-") + QString::fromUtf8(entry.alias);
}

// The data directory the database is read from: set before anything asks for it.
QTemporaryDir& data_home() {
  static QTemporaryDir dir;
  return dir;
}

}  // namespace

class file_types_test : public QObject {
  Q_OBJECT

  // type -> its globs, and the container's magic as the package file writes it
  std::map<QString, QStringList> globs;
  QString magic;

 private slots:
  void initTestCase() {
    QFile file(package_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QString type;
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      if (xml.name() == QLatin1String("mime-type"))
        type = xml.attributes().value("type").toString();
      if (xml.name() == QLatin1String("glob"))
        globs[type] << xml.attributes().value("pattern").toString();
      if (xml.name() == QLatin1String("match")) magic = xml.attributes().value("value").toString();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    const QString packages = data_home().filePath(QStringLiteral("mime/packages"));
    QVERIFY(QDir().mkpath(packages));
    QVERIFY(QFile::copy(package_file, packages + QStringLiteral("/zorvak.xml")));
    // The desktop's own tool builds the cache where it is installed; Qt reads the package
    // file directly where it is not.
    const QString update = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    if (!update.isEmpty())
      QCOMPARE(QProcess::execute(update, {data_home().filePath(QStringLiteral("mime"))}), 0);
  }

  // Every method whose files Zorvak can decode has a type of its own with its suffix as the
  // glob, unless another format uses that suffix too; a method without a decoder has none.
  void every_decodable_suffix_has_a_type() {
    const QStringList shared = {QStringLiteral("hex"), QStringLiteral("uu"), QStringLiteral("xx")};
    for (int i = 0; i < method_count(); ++i) {
      const method_entry& entry = method_table()[i];
      if (entry.is_heading()) continue;
      const QString type = type_of_method(entry);
      const QString alias = QString::fromUtf8(entry.alias);
      if (!entry.can(job_direction::decode) || shared.contains(alias)) {
        QVERIFY2(!globs.count(type), qPrintable(type));
        continue;
      }
      QVERIFY2(globs.count(type), qPrintable(type));
      QCOMPARE(globs[type], QStringList{QStringLiteral("*.") + alias});
    }
    QCOMPARE(globs[QStringLiteral("application/x-zorvak")],
             QStringList{QStringLiteral("*") + QString::fromUtf8(seal_suffix)});
  }

  // The magic in the package file is the container's own.
  void container_magic_is_the_sealed_header() {
    QString expected;
    for (std::uint8_t byte : seal_magic) {
      if (byte == 0x0D)
        expected += QStringLiteral("\\r");
      else if (byte == 0x0A)
        expected += QStringLiteral("\\n");
      else if (byte >= 0x20 && byte < 0x7F)
        expected += QChar(byte);
      else
        expected += QStringLiteral("\\x%1").arg(byte, 2, 16, QChar(u'0'));
    }
    QCOMPARE(magic, expected);
  }

  // The desktop entry offers Zorvak for exactly the package's types.
  void desktop_entry_lists_every_type() {
    QFile entry(desktop_file);
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList listed;
    for (const QByteArray& line : entry.readAll().split('\n'))
      if (line.startsWith("MimeType="))
        listed = QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
    QStringList types;
    for (const auto& [type, patterns] : globs) types << type;
    listed.sort();
    types.sort();
    QCOMPARE(listed, types);
  }

  // What the desktop's database answers once the package file is installed.
  void database_knows_the_types_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");
    const QByteArray sealed =
        QByteArray(reinterpret_cast<const char*>(seal_magic.data()), seal_magic.size()) +
        QByteArray(40, '\x01');
    QTest::newRow("sealed by its suffix") << "x.zvk" << QByteArray() << "application/x-zorvak";
    QTest::newRow("sealed by its magic alone") << "renamed.bin" << sealed << "application/x-zorvak";
    QTest::newRow("LZSS") << "notes.txt.lzss" << QByteArray() << "application/x-zorvak-lzss";
    QTest::newRow("RLE Method 1") << "a.rle1" << QByteArray() << "application/x-zorvak-rle1";
    QTest::newRow("XOR") << "a.xor" << QByteArray() << "application/x-zorvak-xor";
  }
  void database_knows_the_types() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    QMimeDatabase database;
    const QMimeType found = content.isEmpty()
                                ? database.mimeTypeForFile(name, QMimeDatabase::MatchExtension)
                                : database.mimeTypeForData(content);
    QCOMPARE(found.name(), type);
    QVERIFY(!found.comment().isEmpty());
    QCOMPARE(found.iconName(), QStringLiteral("application-x-zorvak"));
  }

  // Files of other formats that share a method's suffix are not taken for Zorvak's: an Intel
  // HEX firmware image, a uuencoded or xxencoded mail part; nor is the suffix of Nibble-Byte,
  // which cannot be decoded.
  void other_formats_are_not_claimed() {
    QMimeDatabase database;
    for (const char* name : {"fw.hex", "part.uu", "part.xx", "a.nibble"}) {
      const QMimeType found =
          database.mimeTypeForFile(QString::fromLatin1(name), QMimeDatabase::MatchExtension);
      QVERIFY2(!found.name().startsWith(QStringLiteral("application/x-zorvak")),
               qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(name), found.name())));
    }
    const QByteArray firmware = ":10010000214601360121470136007EFE09D2190140\n:00000001FF\n";
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("fw.hex")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(firmware);
    file.close();
    QVERIFY(!database.mimeTypeForFile(file.fileName())
                 .name()
                 .startsWith(QStringLiteral("application/x-zorvak")));
  }
};

int main(int argc, char** argv) {
  // The database is read from the test's data directory, before the first question.
  qputenv("XDG_DATA_HOME", data_home().path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  file_types_test test;
  return QTest::qExec(&test, argc, argv);
}

#include "file_types_test.moc"
