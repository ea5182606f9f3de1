// The plain image helpers: checksum, reading and saving image files.
#include "error_texts.h"
#include "image_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes ints because a braced 255 is a narrowing error where char is signed. The cast keeps the
// low eight bits, so a value from 0 to 255 becomes exactly one byte.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

// A pattern in which misplaced data shows. Within a block of 256 the factor 7 gives 256 different
// bytes, and i / 256 shifts each following block by one: byte 0 is 0, byte 256 is 1793 % 256 = 1.
// It repeats after 65536 bytes. A shorter result is the beginning of a longer one, so tests can
// call it again with another size to get the expected content.
QByteArray counting(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    return bytes;
}

// What stands at a path before an image file is read from it or saved to it.
enum class Existing
{
    Nothing,
    File,
    Folder,
    NamedPipe,
    Device, // a link to /dev/null
};

// Puts it there; a file gets size bytes of counting().
bool make(Existing existing, const QString &path, int size)
{
    // Each case tells whether the setup worked, and callers wrap the call in QVERIFY, so a failed
    // setup is not mistaken for a failed read or save. The size counts for File alone.
    switch (existing) {
    case Existing::Nothing:
        return true;
    case Existing::File: {
        // The QFile is local, so it is closed, and its buffer written out, before the caller goes
        // on to read the path or change its mode.
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(counting(size)) == size;
    }
    case Existing::Folder:
        return QDir().mkpath(path);
    case Existing::NamedPipe:
        // Creating the pipe does not open it, so this cannot block. It has no writer afterwards,
        // which is what makes a plain open for reading wait.
        return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
    case Existing::Device:
        return QFile::link("/dev/null", path);
    }
    return false;
}

// A read that blocks on a pipe would hang the whole suite: it gets a time limit, and a writer
// that releases it if it is still stuck.
ImageRead readWithin(const QString &path, qsizetype size, ImageFit fit, char pad, bool &blocked)
{
    // std::launch::async forces a thread of its own; a deferred call would run only inside get(),
    // where no time limit applies. The lambda copies its arguments, so it uses nothing of this
    // frame.
    auto read = std::async(std::launch::async, [=] { return readImageFile(path, size, fit, pad); });
    blocked = read.wait_for(std::chrono::seconds(2)) != std::future_status::ready;
    if (blocked) {
        // Opening the write end wakes a reader waiting in open(), and closing it again gives that
        // reader an end of file. O_NONBLOCK keeps this side from hanging in turn: with no reader
        // there, the call fails at once with -1.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    // This waits for the thread even after a timeout, so the release above must come first. The
    // result then comes from the released read, and callers look at blocked before they trust it.
    return read.get();
}

// A file that cannot be opened gives the same empty result as an empty one, so compare it with
// content that is not empty, as the callers here do.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t currentUmask()
{
    // The mask can be read only by setting it, so it is 0 for a moment and then put back. It
    // belongs to the whole process: call this while no other thread is creating files.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

// QTest runs each private slot as a test, once for every row that the slot of the same name with
// _data adds. QFETCH finds a column by its name, so the variable names in a test must match the
// names given to addColumn.
class TestImageFile : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void readFile_data();
    void readFile();
    void saveFile_data();
    void saveFile();
    void saveFollowsLinks_data();
    void saveFollowsLinks();
    void systemCausesInTheWindowsWords_data();
    void systemCausesInTheWindowsWords();

private:
    // One folder shared by the rows of readFile(), which take a file name each. The save tests
    // make a new folder per row instead, as they change modes and look for leftovers.
    QTemporaryDir m_dir;
};

// The expected value is the sum of the bytes modulo 256: 200 + 100 = 300 gives 44. The erased bank
// gives 0 because its 16384 bytes are a multiple of 256. In the last row the odd number of 0x80
// bytes leaves 128, and the 3 makes it 131.
void TestImageFile::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("checksum");
    QTest::newRow("nothing") << QByteArray() << 0;
    QTest::newRow("one byte") << bytesOf({255}) << 255;
    QTest::newRow("wraps past 255") << bytesOf({200, 100}) << 44;
    QTest::newRow("256 ones") << QByteArray(256, char(1)) << 0;
    QTest::newRow("an erased bank") << QByteArray(16384, char(0xFF)) << 0;
    QTest::newRow("a bank of 0x80 and one 3")
        << QByteArray(16383, char(0x80)) + bytesOf({3}) << (16383 * 0x80 + 3) % 256;
}

void TestImageFile::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, checksum);
    // QCOMPARE wants one type on both sides, hence the conversion to the int of the column.
    QCOMPARE(int(imageChecksum(bytes)), checksum);
}

// An empty failure means the read must succeed; %1 stands for the path. Sizes one byte off, 16383
// and 16385, test the edges of each ImageFit. A row's name is also its file name in m_dir, so
// names must be unique and hold no slash.
void TestImageFile::readFile_data()
{
    QTest::addColumn<Existing>("existing");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<int>("size");
    QTest::addColumn<ImageFit>("fit");
    QTest::addColumn<char>("pad");
    QTest::addColumn<QString>("failure"); // the whole error, or its start when it ends in ": "

    const auto cutOrPad = ImageFit::CutOrPad;
    const auto padShorter = ImageFit::PadShorter;
    const auto exact = ImageFit::Exact;
    const auto file = Existing::File;
    QTest::newRow("a bank") << file << 16384 << 16384 << cutOrPad << '\0' << "";
    QTest::newRow("short, padded with zeros") << file << 1000 << 16384 << cutOrPad << '\0' << "";
    QTest::newRow("empty, padded with zeros") << file << 0 << 16384 << cutOrPad << '\0' << "";
    QTest::newRow("long, cut") << file << 20000 << 16384 << cutOrPad << '\0' << "";
    QTest::newRow("short, padded with 0xFF")
        << file << 16383 << 16384 << padShorter << '\xFF' << "";
    QTest::newRow("long, refused when padding") << file << 16385 << 16384 << padShorter << '\xFF'
                                                << "%1 tiene 16385 bytes; se esperaban 16384";
    QTest::newRow("exactly a chip") << file << 262144 << 262144 << exact << '\xFF' << "";
    QTest::newRow("short, refused when exact") << file << 16384 << 262144 << exact << '\xFF'
                                               << "%1 tiene 16384 bytes; se esperaban 262144";
    QTest::newRow("long, refused when exact")
        << file << 16385 << 16384 << exact << '\0' << "%1 tiene 16385 bytes; se esperaban 16384";
    QTest::newRow("up to a size: a shorter file as it is")
        << file << 1000 << 16384 << ImageFit::UpTo << '\xFF' << "";
    QTest::newRow("up to a size: longer, refused")
        << file << 16385 << 16384 << ImageFit::UpTo << '\xFF'
        << "%1 tiene 16385 bytes; se esperaban 16384";
    // Ends in ": ", so the test leaves the cause that follows open and compares just the start.
    QTest::newRow("missing") << Existing::Nothing << 0 << 16384 << cutOrPad << '\0'
                             << "No se pudo abrir %1: ";
    QTest::newRow("a folder") << Existing::Folder << 0 << 16384 << cutOrPad << '\0'
                              << "No se pudo abrir %1: es una carpeta";
    // The kind has to be noticed without waiting for a writer, or readWithin() reports the read as
    // blocked.
    QTest::newRow("a named pipe")
        << Existing::NamedPipe << 0 << 16384 << cutOrPad << '\0'
        << "No se pudo abrir %1: es una tubería con nombre, no un archivo";
    // Reading /dev/null gives zero bytes, which cutOrPad would fill up to a bank of zeros, as in
    // the row for the empty file. So the refusal must come from what the path is, not from its
    // size.
    QTest::newRow("a device") << Existing::Device << 0 << 16384 << cutOrPad << '\0'
                              << "No se pudo abrir %1: es un dispositivo, no un archivo";
}

void TestImageFile::readFile()
{
    QFETCH(Existing, existing);
    QFETCH(int, fileSize);
    QFETCH(int, size);
    QFETCH(ImageFit, fit);
    QFETCH(char, pad);
    QFETCH(QString, failure);
    const QString path = m_dir.filePath(QTest::currentDataTag());
    const QByteArray content = counting(fileSize);
    QVERIFY(make(existing, path, fileSize));

    bool blocked = false;
    const ImageRead read = readWithin(path, size, fit, pad, blocked);
    // Checked before the result, since a read that had to be released may still look like a proper
    // one.
    QVERIFY2(!blocked, "reading the image blocked");

    // The window's words for the error, which also name its kind.
    const QString error = fileErrorText(read.error);
    if (failure.isEmpty()) {
        QVERIFY2(read.ok(), qPrintable(error));
        // left() returns the whole content when it is shorter than size. From 1000 bytes for a
        // size of 16384, the padding adds 15384; from 20000 the cut leaves 16384 and the padding
        // adds none. With UpTo the 1000 bytes stay as they are.
        QByteArray expected = content.left(size);
        if (fit != ImageFit::UpTo)
            expected.append(QByteArray(size - expected.size(), pad));
        QCOMPARE(read.bytes, expected);
    } else {
        QVERIFY(!read.ok());
        if (failure.endsWith(": "))
            QVERIFY2(error.startsWith(failure.arg(path)), qPrintable(error));
        else
            QCOMPARE(error, failure.arg(path));
        // A refused read hands over no bytes, not even the part that would have fitted.
        QVERIFY(read.bytes.isEmpty());
    }
}

void TestImageFile::saveFile_data()
{
    QTest::addColumn<QString>("target"); // in the test folder
    QTest::addColumn<Existing>("existing");
    QTest::addColumn<int>("existingSize");
    QTest::addColumn<int>("mode");          // of what stands there, or of the folder; -1: as made
    QTest::addColumn<bool>("anotherOwner"); // the file belongs to someone else (when root)
    QTest::addColumn<QString>("failure");   // the whole error, or its start when it ends in ": "
    const auto file = Existing::File;
    QTest::newRow("new file") << "new.rom" << Existing::Nothing << 0 << -1 << false << "";
    QTest::newRow("over a longer file") << "longer.rom" << file << 30000 << -1 << false << "";
    QTest::newRow("over a shorter file") << "shorter.rom" << file << 10 << -1 << false << "";
    // The modes 0640 and 0604 differ from the 0644 that a usual umask of 022 gives a new file, so
    // a save that lost the old mode would be noticed.
    QTest::newRow("over a file of mode 0640") << "kept.rom" << file << 10 << 0640 << false << "";
    QTest::newRow("over a file of mode 0604") << "odd.rom" << file << 10 << 0604 << false << "";
    QTest::newRow("over another owner's file") << "theirs.rom" << file << 10 << 0664 << true << "";
    QTest::newRow("over a read-only file")
        << "locked.rom" << file << 10 << 0444 << false
        << "No se pudo guardar %1: el archivo es de solo lectura";
    // In 0466 the owner may only read, while group and others may write. For the owner only the
    // owner's bits count, so looking for just any write bit would give the wrong answer.
    QTest::newRow("over a file only others may write")
        << "others.rom" << file << 10 << 0466 << false
        << "No se pudo guardar %1: el archivo es de solo lectura";
    QTest::newRow("in a read-only folder")
        << "locked/bank.rom" << Existing::Nothing << 0 << 0555 << false
        << "No se pudo guardar %1: la carpeta es de solo lectura";
    QTest::newRow("a folder") << "folder" << Existing::Folder << 0 << -1 << false
                              << "No se pudo guardar %1: es una carpeta";
    QTest::newRow("a named pipe") << "pipe" << Existing::NamedPipe << 0 << -1 << false
                                  << "No se pudo guardar %1: es una tubería con nombre, no un "
                                     "archivo";
    QTest::newRow("a device") << "null" << Existing::Device << 0 << -1 << false
                              << "No se pudo guardar %1: es un dispositivo, no un archivo";
    QTest::newRow("in a missing folder") << "no/such/bank.rom" << Existing::Nothing << 0 << -1
                                         << false << "No se pudo guardar %1: no existe la carpeta";
}

void TestImageFile::saveFile()
{
    QFETCH(QString, target);
    QFETCH(Existing, existing);
    QFETCH(int, existingSize);
    QFETCH(int, mode);
    QFETCH(bool, anotherOwner);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString path = dir.filePath(target);
    const QByteArray path8 = QFile::encodeName(path);
    const QString folder = QFileInfo(path).absolutePath();
    // Only this folder is made beforehand. The one in "no/such/bank.rom" stays missing on purpose,
    // as that row expects the error for it.
    if (target.startsWith("locked/"))
        QVERIFY(QDir().mkpath(folder));
    QVERIFY(make(existing, path, existingSize));
    const QByteArray before = existing == Existing::File ? counting(existingSize) : QByteArray();
    // Owned by nobody when run as root; a normal user can give a file to no one else.
    const uid_t owner = anotherOwner && ::geteuid() == 0 ? 65534 : ::geteuid();
    const gid_t group = anotherOwner && ::geteuid() == 0 ? 65534 : ::getegid();
    // Also done for a normal user, with their own ids: a new file can take its group from the
    // folder, and the comparison after the save needs a known one.
    if (existing == Existing::File)
        QCOMPARE(::chown(path8.constData(), owner, group), 0);
    // Where nothing stands at the path, the mode goes to the folder: 0555 in the row for the
    // read-only folder.
    const QString modeOf = existing == Existing::Nothing ? folder : path;
    if (mode >= 0)
        QCOMPARE(::chmod(QFile::encodeName(modeOf).constData(), mode_t(mode)), 0);
    const QByteArray image = counting(16384);

    const FileError saved = saveImageFile(path, image);
    QCOMPARE(saved.ok(), failure.isEmpty());
    const QString error = fileErrorText(saved);

    // The empty braces zero the structure, so its fields are defined even when lstat() finds
    // nothing and leaves it unfilled.
    struct stat after
    {
    };
    // lstat() looks at a link itself and not at what it points to. With stat() the link to
    // /dev/null would appear as a device, and a link replaced by a file could not be told by
    // S_ISLNK.
    const bool there = ::lstat(path8.constData(), &after) == 0;
    if (failure.isEmpty()) {
        QCOMPARE(error, QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
        if (existing == Existing::File) {
            // The mask 07777 drops the bits for the file type. A file left as made has 0666
            // without the umask's bits: 0644 under a umask of 022.
            QCOMPARE(after.st_mode & 07777, mode_t(mode >= 0 ? mode : 0666 & ~currentUmask()));
            QCOMPARE(after.st_uid, owner);
            QCOMPARE(after.st_gid, group);
        }
    } else {
        if (failure.endsWith(": "))
            QVERIFY2(error.startsWith(failure.arg(path)) && error.size() > failure.arg(path).size(),
                     qPrintable(error));
        else
            QCOMPARE(error, failure.arg(path));
        // What stood there still stands, as it was.
        QCOMPARE(there, existing != Existing::Nothing);
        if (existing == Existing::File) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
            // A row that expects a failure over a file must therefore give a mode; the -1 for "as
            // made" would match no file.
            QCOMPARE(after.st_mode & 07777, mode_t(mode));
        }
        if (existing == Existing::NamedPipe)
            QVERIFY(S_ISFIFO(after.st_mode));
        if (existing == Existing::Device)
            QVERIFY(S_ISLNK(after.st_mode));
        if (existing == Existing::Folder)
            QVERIFY(S_ISDIR(after.st_mode));
    }
    // Nothing half-written is left beside the target.
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // The target may be there rightly, whether saved or from before, so it is taken out. Hidden
    // and System are in the filter so that dot files and special files count as leftovers too.
    left.removeAll(QFileInfo(path).fileName());
    QCOMPARE(left, QStringList());
}

// Link targets are relative to the folder that holds the link. That folder stays writable in every
// row, so the refusals can come only from following the link to rod, to the missing nodir or to
// the file itself.
void TestImageFile::saveFollowsLinks_data()
{
    QTest::addColumn<QString>("linkTarget"); // what l.bin points to, from the test folder
    QTest::addColumn<bool>("targetExists");  // a file stands there already
    QTest::addColumn<int>("folderMode");     // of the target's folder, rod
    QTest::addColumn<int>("targetMode");     // of the target, when it exists
    QTest::addColumn<QString>("failure");    // the window's line; empty: saved

    QTest::newRow("dangling, into a read-only folder")
        << "rod/new.bin" << false << 0555 << 0
        << "No se pudo guardar %1: la carpeta es de solo lectura";
    QTest::newRow("to a read-only file") << "rod/old.bin" << true << 0755 << 0444
                                         << "No se pudo guardar %1: el archivo es de solo lectura";
    // l2.bin stands in the writable folder, so a check that followed one link only would let this
    // save pass.
    QTest::newRow("through a second link into a read-only folder")
        << "l2.bin" << false << 0555 << 0 << "No se pudo guardar %1: la carpeta es de solo lectura";
    QTest::newRow("dangling, into a missing folder")
        << "nodir/new.bin" << false << 0755 << 0 << "No se pudo guardar %1: no existe la carpeta";
    QTest::newRow("dangling, into a writable folder") << "rod/new.bin" << false << 0755 << 0 << "";
    QTest::newRow("to a writable file") << "rod/old.bin" << true << 0755 << 0640 << "";
}

void TestImageFile::saveFollowsLinks()
{
    QFETCH(QString, linkTarget);
    QFETCH(bool, targetExists);
    QFETCH(int, folderMode);
    QFETCH(int, targetMode);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString folder = dir.filePath("rod");
    QVERIFY(QDir().mkpath(folder));
    if (targetExists) {
        QVERIFY(make(Existing::File, dir.filePath(linkTarget), 10));
        QCOMPARE(
            ::chmod(QFile::encodeName(dir.filePath(linkTarget)).constData(), mode_t(targetMode)),
            0);
    }
    // A chain of two: l.bin -> l2.bin -> rod/new.bin.
    if (linkTarget == "l2.bin")
        QVERIFY(QFile::link("rod/new.bin", dir.filePath("l2.bin")));
    QCOMPARE(::symlink(QFile::encodeName(linkTarget).constData(),
                       QFile::encodeName(dir.filePath("l.bin")).constData()),
             0);
    // Comes after the target is made, since a folder of mode 0555 would not let a normal user
    // create the file in it.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
    const QString path = dir.filePath("l.bin");
    const QByteArray image = counting(16384);

    // The check runs first, on the untouched folder, and must give the same answer as the save
    // that follows, so a caller can warn early in the same words.
    const FileError checked = checkSaveTarget(path);
    const FileError saved = saveImageFile(path, image);
    // Put back before the first comparison, because a failing QCOMPARE returns at once, and a
    // normal user needs the write bit to remove files in this folder when dir is cleaned up.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    QCOMPARE(fileErrorText(checked), failure.arg(path));
    QCOMPARE(fileErrorText(saved), failure.arg(path));
    // The link stays a link, and whatever was written is behind it.
    QVERIFY(QFileInfo(path).isSymLink());
    const QString finalPath =
        linkTarget == "l2.bin" ? dir.filePath("rod/new.bin") : dir.filePath(linkTarget);
    if (failure.isEmpty()) {
        QCOMPARE(contentOf(finalPath), image);
    } else {
        // After a refusal a dangling link must still dangle: no empty file may have been created
        // behind it.
        QCOMPARE(QFileInfo::exists(finalPath), targetExists);
        if (targetExists)
            QCOMPARE(contentOf(finalPath), counting(10));
    }
    if (targetExists) {
        struct stat after
        {
        };
        // Checked for both outcomes: 0444 after the refusal and 0640 after the save, so a save has
        // to keep the target's mode.
        QCOMPARE(::stat(QFile::encodeName(finalPath).constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, mode_t(targetMode));
    }
    // Nothing half-written is left in the target's folder.
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.removeAll("old.bin");
    left.removeAll("new.bin");
    QCOMPARE(left, QStringList());
}

// The same cause reads differently by action: ENOENT means a missing folder when saving, but a
// missing file when opening. Other causes share their words, such as ENOSPC and EDQUOT. The
// actions travel as int, and the test casts them back.
void TestImageFile::systemCausesInTheWindowsWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("text");
    const int save = int(FileError::Action::Save);
    const int open = int(FileError::Action::Open);
    QTest::newRow("missing folder")
        << ENOENT << save << "No se pudo guardar x.rom: no existe la carpeta";
    QTest::newRow("missing file") << ENOENT << open
                                  << "No se pudo abrir x.rom: no existe el archivo";
    QTest::newRow("a path through a file")
        << ENOTDIR << open << "No se pudo abrir x.rom: no existe el archivo";
    QTest::newRow("permission") << EACCES << save << "No se pudo guardar x.rom: permiso denegado";
    QTest::newRow("not permitted") << EPERM << open << "No se pudo abrir x.rom: permiso denegado";
    QTest::newRow("read-only file system")
        << EROFS << save << "No se pudo guardar x.rom: sistema de archivos de solo lectura";
    QTest::newRow("disk full") << ENOSPC << save << "No se pudo guardar x.rom: disco lleno";
    QTest::newRow("quota") << EDQUOT << save << "No se pudo guardar x.rom: disco lleno";
    QTest::newRow("input/output") << EIO << int(FileError::Action::Read)
                                  << "No se pudo leer x.rom: error de entrada/salida";
}

void TestImageFile::systemCausesInTheWindowsWords()
{
    QFETCH(int, error);
    QFETCH(int, action);
    QFETCH(QString, text);
    // The error number is passed in directly, so a full disk or a read-only file system is covered
    // without having to set one up.
    QCOMPARE(fileErrorText(fileErrorFromErrno(FileError::Action(action), "x.rom", error)), text);
}

// Runs the tests without a GUI application, so no display is needed. The moc file has to be
// included after the class, because a Q_OBJECT class defined in a .cpp gets its generated code
// that way.
QTEST_GUILESS_MAIN(TestImageFile)
#include "tst_image_file.moc"
