#include "core/release/releasepairing.h"

void ReleasePairing::start()
{
    current = 0;
    unsignedAnswer = false;
    asked();
}

ReleasePairing::Step ReleasePairing::ended(bool manifest, bool whole, bool answered, int servers)
{
    if (manifest) {
        parts.manifestWhole = whole;
    } else {
        parts.signatureWhole = whole;
        parts.signatureAnswered = answered;
    }
    if (--pending > 0)
        return Step::Waiting;
    if (parts.manifestWhole && !parts.signatureWhole && parts.signatureAnswered)
        unsignedAnswer = true;
    if ((!parts.manifestWhole || !parts.signatureWhole) && current + 1 < servers) {
        ++current;
        return Step::AskNext;
    }
    // Servers that could not be reached say nothing against the one that answered: it was
    // asked and has no signature to give, which is a release this launcher must not use.
    const bool reached = parts.manifestWhole && (parts.signatureWhole || parts.signatureAnswered);
    if (!reached && unsignedAnswer) {
        parts.manifestWhole = true;
        parts.signatureWhole = false;
        parts.signatureAnswered = true;
    }
    return Step::Arrived;
}
