// The drives report (quennet --drives): what each mapped drive is, or why
// it cannot be used.
#pragma once

namespace quennet {

// Writes one line per mapped drive letter, in letter order (C: alone when
// none is mapped): the letter and what the drive is, or why it cannot be
// used; control bytes in what a line quotes are shown as "_". Returns the
// exit status: 0 when every drive can be used, else 1.
int WriteDrivesReport();

}  // namespace quennet
