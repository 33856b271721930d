// Fuzzes the faithful file format and the whole-group listing parser.
//
// An input is a file of the faithful format: when it loads, writing it and loading the
// text again must give the same objects, and writing that once more the same text.
//
// An input that starts with byte 0x01 is a list reply instead: the next byte picks the
// group, the rest is the reply body. Whatever the parser keeps of it must come back whole
// from the file, and every parameter line must be kept or omitted, never lost.

#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "cameraobjects_p.h"
#include "faithfulfile_p.h"
#include "fuzzcommon.h"
#include "reply_p.h"

using namespace Kestrune;

namespace {

void checkRoundTrip(const CameraConfiguration &configuration)
{
    const QByteArray text = FaithfulFile::write(configuration);
    CameraConfiguration read;
    QString why;
    FUZZ_CHECK(FaithfulFile::read(text, &read, &why), why + QLatin1Char('\n') + QString::fromUtf8(text));
    FUZZ_CHECK(read.objects == configuration.objects, QString::fromUtf8(text));
    FUZZ_CHECK(read.omissions.size() == configuration.omissions.size(), QString::fromUtf8(text));
    FUZZ_CHECK(FaithfulFile::write(read) == text, QString::fromUtf8(text));
}

void fuzzFile(const QByteArray &input)
{
    CameraConfiguration configuration;
    QString why;
    if (FaithfulFile::read(input, &configuration, &why))
        checkRoundTrip(configuration);
}

void fuzzListing(const QByteArray &input)
{
    const QVector<Kind> kinds = GroupListing::listedKinds();
    const Kind kind = kinds.at(input.size() > 1 ? uchar(input.at(1)) % kinds.size() : 0);
    const QStringList lines = Reply::lines(input.mid(2));
    CameraConfiguration configuration;
    GroupListing::parse(kind, lines, &configuration);
    configuration.sortObjects();
    GroupListing::linkReferences(&configuration);

    int parameters = 0;
    for (const CameraObject &object : std::as_const(configuration.objects))
        parameters += int(object.parameters.size());
    int listed = 0;
    for (const QString &line : lines)
        listed += !line.isEmpty() && !line.startsWith(QLatin1Char('#'));
    // A line may repeat a parameter; then the last one counts.
    FUZZ_CHECK(parameters + configuration.omissions.size() <= listed, QString::number(listed));
    FUZZ_CHECK(listed == 0 || parameters + configuration.omissions.size() > 0, QString::number(listed));
    checkRoundTrip(configuration);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzCommon::quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (input.startsWith('\x01'))
        fuzzListing(input);
    else
        fuzzFile(input);
    return 0;
}
