#pragma once

class QLabel;

namespace StatusLine {

// Lets a one-line rich-text label draw its line centred on the label's strip even when the
// line is taller than the strip. Call again whenever the label's font may have changed.
void keepLineCentred(QLabel *label);

} // namespace StatusLine
