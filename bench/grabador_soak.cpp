// Long run: read/write cycles across all sixteen banks, each read-back checked byte for byte.
// Run: ./setup.sh soak [cycles]
#include "emulated_link.h"
#include "image_file.h"
#include "range_work.h"
#include "sparse_image.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

// Exits with 1 when there is no emulated programmer, when any byte differs or when any cycle's
// read-back fails.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // 200 cycles by default; zero, a negative number or a word that is not a number runs one.
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    EmulatedLink rig;
    rig.emulator.setFaults(quickFaults());
    if (!rig.connect()) {
        std::fprintf(stderr, "no emulated programmer\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString imagePath = dir.filePath("image.rom");

    // Counted apart from the failed cycles, since the two checks look at different things: the
    // bytes themselves, and what the operation reported about its read-back.
    long long mismatchedBytes = 0;
    int failedCycles = 0;
    QElapsedTimer clock;
    clock.start();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // Goes round the sixteen banks: cycle 17 writes bank 1, at 16384.
        const int base = (cycle % 16) * 16384;
        const QByteArray image = patternImage(cycle);
        writeFile(imagePath, image);
        // Programming only clears bits, so each bank is erased before it is written again.
        rig.dialogs.answerYesNo(true);
        rig.operations->clearEeprom();
        waitFor([&] { return rig.chipBank(base) == QByteArray(16384, char(0xFF)); });

        // The address and the dialog answers are set before writeRom, which takes them from there.
        rig.setAddress(QString::number(base));
        rig.dialogs.answerOpen(imagePath);
        rig.dialogs.answerYesNo(true);
        rig.operations->writeRom();
        // Compares what the host holds after the read-back with the image that was written.
        const qsizetype mismatches =
            verifyRange(base, rig.hostImage(), SparseImage::whole(image)).differingBytes;
        // A cycle also fails when the two verification fields disagree or the link captured
        // anything but a whole bank.
        if (rig.field(Field::BveriRom) != rig.field(Field::BveriL) ||
            rig.link->bytesCaptured() != 16384)
            ++failedCycles;
        mismatchedBytes += mismatches;
        rig.dialogs.clear();
    }
    std::printf("%d cycles in %.1f s: %lld mismatched bytes, %d cycles with a failed read-back\n",
                cycles, clock.elapsed() / 1000.0, mismatchedBytes, failedCycles);
    return mismatchedBytes == 0 && failedCycles == 0 ? 0 : 1;
}
