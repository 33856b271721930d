// Saving a configuration: what happens to the file on disk when the write fails part
// way, when the path is no regular file, and who may read what was written.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <Kestrune/config.h>

using Kestrune::Config;
using Kestrune::strMap;

namespace {

// First argument that main() looks for before it hands over to childMain(). The path, the limit
// and the size follow it.
const QByteArray ChildFlag = "--save-in-child";
// Stands at the path before a save. fill() writes no value "old", so what a failed save leaves
// behind can be told from a new capture.
const QByteArray OldFile("<Camera>\n <Image>\n  <Name>old</Name>\n </Image>\n</Camera>\n");

// A file that cannot be opened reads as empty, just like an empty one. Comparing the result with
// OldFile fails in both cases.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// QFile buffers, so a full count from write() may mean no more than that the bytes were accepted.
// flush() brings out an error from the file system itself.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// A capture of about @p bytes bytes.
void fill(Config *config, int bytes)
{
    config->init();
    strMap map;
    // One parameter for every 30 bytes asked for, rounded up: 600 gives P00000 to P00019, 20 in
    // all, and 40000 gives 1334. The padded number keeps the keys distinct and in numeric order
    // when sorted as text. The size is rough, since names and values are not measured.
    for (int i = 0; i * 30 < bytes; ++i)
        map.insert(QStringLiteral("P%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("value %1").arg(i));
    config->addElementToXml(map, QStringLiteral("Image"));
}

// lstat() describes a link itself and not its target, which linkWritesItsTarget() relies on. The 0
// returned on failure matches no file type and none of the permissions the tests expect.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode;
}

// Hidden brings in dot files, so a leftover temporary file would show, and System brings in FIFOs,
// without which the pipe would be missing from its own test. Sorting by name lets callers compare
// with a fixed list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// In a child copy of this test: saves a capture of the given size under a file size
// limit, with SIGXFSZ ignored as a shell's "ulimit -f" leaves it, and prints the result.
int childMain(char **argv)
{
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, hence the child: set in the test process it would
    // also hit later tests and their logs. With the signal ignored, a write past the limit returns
    // an error instead of ending the process.
    const rlimit limit{rlim_t(QByteArray(argv[3]).toLongLong()), rlim_t(QByteArray(argv[3]).toLongLong())};
    // Exit code 2 means the limit could not be set. A failed save still exits with 0 and is told
    // by the printed line, so sizeLimit() can keep the two apart.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    Config config;
    fill(&config, QByteArray(argv[4]).toInt());
    const bool saved = config.saveConfig(QString::fromLocal8Bit(argv[2]));
    ::printf("saved=%d error=%s\n", saved, config.errorString().toUtf8().constData());
    return 0;
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so rows share no files. A failed check
// or a skip returns from the test function at once, which is why clean-up belongs in cleanup() or
// ahead of the checks.
class TestConfigSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sizeLimit_data();
    void sizeLimit();
    void fullFilesystem_data();
    void fullFilesystem();
    void fifoWrittenInPlace();
    void fifoWithoutReaderRefused();
    void devicesWrittenInPlace_data();
    void devicesWrittenInPlace();
    void linkWritesItsTarget();
    void newFileForOwnerOnly();
    void replacedFileKeepsMode_data();
    void replacedFileKeepsMode();
    void replacedFileKeepsOwner();

private:
    QString tempPath(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Empty unless fullFilesystem() has a tmpfs mounted; tells cleanup() what to unmount.
    QString m_mounted;
};

void TestConfigSave::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestConfigSave::cleanup()
{
    // Unmounting must come before the folder is removed, because a directory that is a mount point
    // cannot be deleted. MNT_DETACH works even while a file on the mount is still open.
    if (!m_mounted.isEmpty()) {
        ::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
        m_mounted.clear();
    }
    m_dir.reset();
}

void TestConfigSave::sizeLimit_data()
{
    // The limit is the number of bytes the child may write to a file, and the size is what it
    // passes to fill(). Each row's document has to come out longer than its limit, or the save
    // would succeed.
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("size");

    // A small document sits whole in a write buffer until the file is closed.
    QTest::newRow("small document") << 100 << 600;
    // About 1334 parameters, many times the limit, so the error can strike during writing and not
    // just at the close.
    QTest::newRow("document beyond a buffer") << 4096 << 40000;
    QTest::newRow("limit of one block") << 1024 << 3000;
}

void TestConfigSave::sizeLimit()
{
    QFETCH(int, limit);
    QFETCH(int, size);
    const QString path = tempPath(QStringLiteral("camera.xml"));
    QVERIFY(writeAll(path, OldFile));
    // Neither the 0600 of a new file nor a usual default, so finding 0640 afterwards shows that
    // the old file kept its permissions too.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);

    QProcess child;
    // Starts this same program again. Its name and the four arguments make the argc of 5 that
    // main() checks for.
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(ChildFlag), path, QString::number(limit), QString::number(size)});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();

    // The system's text for EFBIG, so the reason for the failed write has to reach errorString()
    // unchanged.
    QCOMPARE(out, QStringLiteral("saved=0 error=File too large"));
    QCOMPARE(readAll(path), OldFile);
    QCOMPARE(modeOf(path) & 07777, mode_t(0640));
    // A partly written temporary file left beside the old one would appear here.
    QCOMPARE(entries(m_dir->path()), QStringList{QStringLiteral("camera.xml")});
}

void TestConfigSave::fullFilesystem_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("small document") << 600;
    QTest::newRow("large document") << 200000;
}

// A real full disk: a small tmpfs inside the test's folder, where the test may mount one.
void TestConfigSave::fullFilesystem()
{
    QFETCH(int, size);
    const QString mountPoint = tempPath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here (%1): needs root or CAP_SYS_ADMIN").arg(qt_error_string(errno))));
    // Noted right after the mount succeeds, so that a check failing further down still leads
    // cleanup() to unmount it.
    m_mounted = mountPoint;

    const QString path = mountPoint + QLatin1String("/camera.xml");
    QVERIFY(writeAll(path, OldFile));
    // Fill what is left, to the last byte.
    {
        QFile filler(mountPoint + QLatin1String("/filler"));
        // Without buffering, the result of write() is what the file system took. A buffered file
        // would go on reporting success after the space ran out.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(512, 'x');
        // Blocks of 512 bytes go in until one falls short, then single bytes take up whatever
        // remains.
        while (filler.write(block) == block.size()) { }
        while (filler.write("x", 1) == 1) { }
    }

    Config config;
    fill(&config, size);
    // The message is required as well as silenced: Qt Test fails the test if it does not arrive.
    QTest::ignoreMessage(QtDebugMsg, "Failed to write data!");
    QVERIFY(!config.saveConfig(path));
    QVERIFY2(config.errorString().contains(QLatin1String("No space left")), qPrintable(config.errorString()));
    QCOMPARE(readAll(path), OldFile);
    // The filler is expected; a third name would be a remnant of the failed save.
    QCOMPARE(entries(mountPoint), (QStringList{QStringLiteral("camera.xml"), QStringLiteral("filler")}));

    // With room again, the same save goes through.
    QVERIFY(QFile::remove(mountPoint + QLatin1String("/filler")));
    // The large document has 6667 parameters and cannot fit in 64k even with the filler gone, so
    // the second save is tried for the small one alone.
    if (size < 60000) {
        QVERIFY(config.saveConfig(path));
        QCOMPARE(readAll(path), config.toString().toUtf8());
    }
}

void TestConfigSave::fifoWrittenInPlace()
{
    const QString path = tempPath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    // The reading end is open first, so that opening the writing end does not wait.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);

    Config config;
    fill(&config, 600);
    // The outcome is kept in variables and checked after the reader is closed, since a failing
    // QVERIFY returns at once and would leave the descriptor open.
    const bool saved = config.saveConfig(path);
    const QString error = config.errorString();
    QByteArray received(65536, '\0');
    // Reader and writer share one thread, so the document must fit in the pipe's own buffer until
    // this read. The 20 parameters from fill() are far below that.
    const ssize_t length = ::read(reader, received.data(), size_t(received.size()));
    ::close(reader);

    QVERIFY2(saved, qPrintable(error));
    // A failed read gives -1, which becomes 0 here, so the comparison sees no bytes instead of the
    // zeroed buffer.
    QCOMPARE(received.left(qMax<qsizetype>(0, length)), config.toString().toUtf8());
    // Still a FIFO: the bytes went through it, and no regular file was renamed over it.
    QVERIFY(S_ISFIFO(modeOf(path)));
    QCOMPARE(entries(m_dir->path()), QStringList{QStringLiteral("pipe")});
}

// Nobody reads: the save fails at once, it does not wait for a reader that never comes.
void TestConfigSave::fifoWithoutReaderRefused()
{
    const QString path = tempPath(QStringLiteral("pipe"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    Config config;
    fill(&config, 600);
    QTest::ignoreMessage(QtDebugMsg, "Failed to write data!");
    // Opening a FIFO for writing normally blocks until a reader turns up, so a save that did this
    // would hang the test here.
    QVERIFY(!config.saveConfig(path));
    QCOMPARE(config.errorString(), QStringLiteral("no process reads from it"));
    QVERIFY(S_ISFIFO(modeOf(path)));
}

void TestConfigSave::devicesWrittenInPlace_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("error");

    // The minor number goes with major 1, both to create the node and to check it afterwards. The
    // null device accepts whatever is written, while the full device fails each write with ENOSPC,
    // which gives one row for each outcome.
    QTest::newRow("null") << QStringLiteral("null") << 3 << true << QString();
    QTest::newRow("full") << QStringLiteral("full") << 7 << false << QStringLiteral("No space left on device");
}

// Written to, never replaced: still the same character device afterwards. As root, a
// save that went wrong could replace the machine's own /dev/null, so root gets a node of
// its own in the test's folder; anyone else cannot replace what is in /dev.
void TestConfigSave::devicesWrittenInPlace()
{
    QFETCH(QString, device);
    QFETCH(int, minor);
    QFETCH(bool, saved);
    QFETCH(QString, error);
    QString path = QLatin1String("/dev/") + device;
    if (::geteuid() == 0) {
        path = tempPath(device);
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, minor)) != 0)
            QSKIP(qPrintable(QStringLiteral("cannot make a device node: %1").arg(qt_error_string(errno))));
        // On a file system mounted with nodev, mknod() can succeed and the node still refuse to
        // open. Trying it first turns that into a skip instead of a failed save.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
        if (fd < 0)
            QSKIP(qPrintable(QStringLiteral("device nodes do not open here: %1").arg(qt_error_string(errno))));
        ::close(fd);
    }
    struct stat before {};
    if (::stat(QFile::encodeName(path).constData(), &before) != 0 || !S_ISCHR(before.st_mode))
        QSKIP("no such character device here");

    Config config;
    fill(&config, 600);
    if (!saved)
        QTest::ignoreMessage(QtDebugMsg, "Failed to write data!");
    QCOMPARE(config.saveConfig(path), saved);
    QCOMPARE(config.errorString(), error);

    struct stat after {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &after) == 0);
    QVERIFY(S_ISCHR(after.st_mode));
    // The device number shows it is still the same kind of device, and the inode that it is the
    // same node and not a fresh one under the old name.
    QCOMPARE(after.st_rdev, makedev(1, minor));
    QCOMPARE(after.st_ino, before.st_ino);
}

void TestConfigSave::linkWritesItsTarget()
{
    const QString target = tempPath(QStringLiteral("camera.xml"));
    const QString link = tempPath(QStringLiteral("link.xml"));
    QVERIFY(writeAll(target, OldFile));
    // The link holds a bare file name, which resolves against the link's own folder and not the
    // working directory. A save that got this wrong would miss the target.
    QVERIFY(QFile::link(QStringLiteral("camera.xml"), link));

    Config config;
    fill(&config, 600);
    QVERIFY(config.saveConfig(link));
    // Renaming a new file over the link would leave a regular file here and the target with its
    // old content.
    QVERIFY(S_ISLNK(modeOf(link)));
    QCOMPARE(readAll(target), config.toString().toUtf8());
    QCOMPARE(entries(m_dir->path()), (QStringList{QStringLiteral("camera.xml"), QStringLiteral("link.xml")}));
}

// A capture may hold an event server's password: no one else may read it.
void TestConfigSave::newFileForOwnerOnly()
{
    // With the mask at 0 the permissions seen are those the save asked for. Under a mask of 077, a
    // file created with 0666 would also end up as 0600 and hide the difference. The mask belongs
    // to the whole process, so it is put back before the first check can return.
    const mode_t previous = ::umask(0);
    Config config;
    fill(&config, 600);
    const QString path = tempPath(QStringLiteral("camera.xml"));
    const bool saved = config.saveConfig(path);
    ::umask(previous);
    QVERIFY(saved);
    QCOMPARE(modeOf(path) & 07777, mode_t(0600));
}

void TestConfigSave::replacedFileKeepsMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0644") << 0644;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0600") << 0600;
    // Group write is what a common mask of 022 removes: 0664 would come out as 0644 if the mode
    // were just passed at creation.
    QTest::newRow("0664") << 0664;
}

void TestConfigSave::replacedFileKeepsMode()
{
    QFETCH(int, mode);
    const QString path = tempPath(QStringLiteral("camera.xml"));
    QVERIFY(writeAll(path, OldFile));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);

    Config config;
    fill(&config, 600);
    QVERIFY(config.saveConfig(path));
    QCOMPARE(readAll(path), config.toString().toUtf8());
    QCOMPARE(int(modeOf(path) & 07777), mode);
}

void TestConfigSave::replacedFileKeepsOwner()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QString path = tempPath(QStringLiteral("camera.xml"));
    QVERIFY(writeAll(path, OldFile));
    // The test runs as root here, so a replacement file would belong to user 0 unless the save
    // hands the old owner and group on to it.
    QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);

    Config config;
    fill(&config, 600);
    QVERIFY(config.saveConfig(path));
    struct stat status {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &status) == 0);
    QCOMPARE(status.st_uid, uid_t(65534));
    QCOMPARE(status.st_gid, gid_t(65534));
    QCOMPARE(readAll(path), config.toString().toUtf8());
}

int main(int argc, char **argv)
{
    // Checked before Qt Test sees the arguments, which it would reject as unknown options. Other
    // command lines run the tests as usual.
    if (argc == 5 && ChildFlag == argv[1])
        return childMain(argv);
    QCoreApplication app(argc, argv);
    TestConfigSave test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configsave.moc"
