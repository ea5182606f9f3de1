// The command line: what parseInvocation accepts is a command it knows, on a range of the
// chip, and what it hands on to the process of each programmer parses there to the same work.
#include "fuzz_check.h"
#include "invocation.h"

#include <QSet>

namespace {

// Counts the parts taken from the input, not the program name: the list starts with one entry, so
// a 24th part is still appended and a 25th ends the run unparsed.
constexpr int maxArguments = 24;

const QSet<QString> &commands()
{
    static const QSet<QString> known{"list",  "detect", "read",  "verify",
                                     "write", "erase",  "blank", "doctor"};
    return known;
}

// Holds for parent and child alike. Call it only once parseInvocation has returned no error and
// neither help nor version was asked for.
void checkAccepted(const Invocation &invocation)
{
    fuzz::require(commands().contains(invocation.command), "an accepted command is known");
    const ChipRange &range = invocation.range.range;
    fuzz::require(invocation.range.ok(), "an accepted range has no error");
    fuzz::require(range.base >= 0 && range.length > 0 && range.end() <= protocol::chipSize,
                  "an accepted range lies on the chip");
    if (invocation.rangeOptions.bank)
        fuzz::require(range.base % protocol::bankSize == 0 && range.length == protocol::bankSize,
                      "a bank is a bank");
    if (invocation.command == "read")
        fuzz::require(!invocation.output.isEmpty(), "read has an output");
    fuzz::require(!(invocation.all && !invocation.ports.isEmpty()), "--all or --port, not both");
    // With two or more ports, port must stay empty, just as with none.
    fuzz::require(invocation.port.has_value() == (invocation.ports.size() == 1),
                  "one --port is the port");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The arguments are the input's parts between zero bytes.
    QStringList arguments{"grabador-cli"};
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Empty parts are kept: "a", two zero bytes, "b" gives three arguments, the middle one empty,
    // and an empty input gives one empty argument.
    for (const QByteArray &part : bytes.split('\0')) {
        if (arguments.size() > maxArguments)
            return 0;
        arguments.append(QString::fromUtf8(part));
    }

    Invocation invocation;
    const std::optional<QString> error = parseInvocation(arguments, invocation);
    if (error) {
        fuzz::require(!error->isEmpty(), "a refusal says why");
        return 0;
    }
    // These requests end here because checkAccepted would demand a known command and a range of
    // them.
    if (invocation.help || invocation.version)
        return 0;
    checkAccepted(invocation);
    if (!invocation.onSeveral())
        return 0;

    // The round trip: the accepted invocation is turned back into arguments for one port and
    // parsed into a fresh object, so whatever childArguments drops or alters shows up as a
    // difference below.
    Invocation child;
    const QStringList childArguments =
        QStringList{"grabador-cli"} +
        invocation.childArguments("/dev/ttyUSB0", invocation.output, invocation.quiet);
    const std::optional<QString> childError = parseInvocation(childArguments, child);
    fuzz::require(!childError, "a programmer's process takes what its parent accepted");
    checkAccepted(child);
    fuzz::require(child.command == invocation.command, "the child runs the same command");
    // Compares the resolved base and length, so the child may be told its range in other words
    // than the parent was.
    fuzz::require(child.range.range == invocation.range.range, "the child works on the same range");
    fuzz::require(child.format == invocation.format, "the child takes the same format");
    fuzz::require(child.file == invocation.file, "the child takes the same file");
    fuzz::require(child.output == invocation.output, "the child writes the same output");
    fuzz::require(child.erase == invocation.erase && child.pad == invocation.pad,
                  "the child has the same switches");
    // For write and erase the child must have yes set even if the parent did not: erase without it
    // expects false || true, so true. A read without it expects false, so the switch may not be
    // added where nothing is changed.
    const bool changesChip = invocation.command == "write" || invocation.command == "erase";
    fuzz::require(child.yes == (invocation.yes || changesChip),
                  "the child asks no question the parent asked once");
    return 0;
}
