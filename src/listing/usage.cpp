#include "listing/usage.h"

#include "runtime/runtime.h"

#ifndef QUENNET_VERSION
#error "QUENNET_VERSION is set by the build"
#endif

namespace quennet {
namespace {

constexpr std::string_view kUsage[] = {
    "Usage: quennet [TARGET]",
    "       quennet --drives",
    "       quennet --json [TARGET]",
    "",
    "Prints the directory tree of a DOS drive or directory: each directory with",
    "the number of files it holds and their bytes, then the total and the free space.",
    "",
    "TARGET:",
    "  (none)       the whole current drive, from its root",
    "  c:           a drive, from its root",
    "  C:\\GAMES     an absolute path; relative, drive-relative (C:GAMES), . and .. work too",
    "  ~/dos/keen   a host path (with a /) of a folder on a mapped drive",
    "",
    "Drives: QUENNET_DRIVE_A ... QUENNET_DRIVE_Z name the host folder that is each",
    "drive's root (default: C: is /), or a disk image or CD image file (CHD too)",
    "(IMAGE:N for partition N), e.g. QUENNET_DRIVE_A=floppy.img quennet a:,",
    "or an archive (zip, 7z, RAR, LHA, tar): its folders, or the one image it",
    "holds; ARCHIVE::ENTRY names the image inside (game.zip::CD/GAME.CUE).",
    "CD images: .iso, raw .bin, cue sheets (CD-Extra too), CloneCD .ccd, Alcohol",
    ".mds and Nero .nrg, each told by content; the drive is the data track of the",
    "last session that holds one.",
    "Floppy archives: ImageDisk .imd, TeleDisk .td0 (normal and advanced",
    "compression), CopyQM .cqm, IBM SaveDskF .dsk (not compressed), told by",
    "content (a sector one lacks is a read fault); bitstream and flux images",
    "(.86f, .hfe, .scp, KryoFlux) are refused.",
    "quennet --drives says what each mapped drive is, or why it cannot be used.",
    "quennet --json writes the tree in ncdu's JSON export format instead, with",
    "each entry's bytes and its bytes allocated (quennet --json a: | ncdu -f-).",
    "Threads: QUENNET_THREADS=N (1 to 64) read host folders; default one per",
    "processor, at most 16; the listing is the same with any number.",
    "Progress: with the listing in a file or a pipe, a long run shows its progress",
    "on standard error when that is a terminal; QUENNET_PROGRESS=0 turns it off.",
    "",
    "Exit status: 0 listed, 1 cannot be listed or a search failed (message on",
    "standard error), 101 output failed, 202 tree too deep, 255 interrupted.",
    "",
    "Manual: man quennet",
};

void WriteLine(std::string_view text) {
  WriteText(text);
  WriteLineEnd();
}

}  // namespace

bool AsksForHelp(std::string_view argument) { return argument == "/?" || argument == "-h" || argument == "--help"; }

bool AsksForVersion(std::string_view argument) { return argument == "--version"; }

void WriteUsage() {
  for (std::string_view line : kUsage) WriteLine(line);
}

void WriteVersion() {
  WriteLine(kBanner);
  WriteLine("quennet " QUENNET_VERSION);
}

}  // namespace quennet
