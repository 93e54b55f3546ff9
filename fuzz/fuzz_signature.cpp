// A release's minisign signature and its trusted comment, then the public key format. An
// accepted signature has the lengths of its format and, written back as minisign writes it,
// reads as the same; verifying it against the seeds' key never accepts what was not signed.
#include "fuzz/fuzzcheck.h"

#include "core/release/releasesignature.h"

namespace {

// The public key the seed signatures were made with (fuzz/corpus/signature/key.pub).
const QByteArray SeedKey = "RWTBW/X+tnRXma3VaJcEU8P85ljQaPNrhqZFcPnJJgkuzzaEHsuPrEBs";

QByteArray written(const MinisignSignature &s)
{
    const QByteArray algorithm = s.prehashed ? "ED" : "Ed";
    return "untrusted comment: written back\n" + QByteArray(algorithm + s.keyId + s.signature).toBase64() + "\ntrusted comment: "
        + s.trustedComment + '\n' + s.globalSignature.toBase64() + '\n';
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = Fuzz::bytes(data, size);
    MinisignSignature signature;
    QString reason;
    if (parseMinisignSignature(text, &signature, &reason)) {
        FUZZ_CHECK(signature.keyId.size() == 8);
        FUZZ_CHECK(signature.signature.size() == 64);
        FUZZ_CHECK(signature.globalSignature.size() == 64);
        FUZZ_CHECK(!signature.trustedComment.contains('\n'));
        MinisignSignature again;
        FUZZ_CHECK(parseMinisignSignature(written(signature), &again, &reason));
        FUZZ_CHECK(again.prehashed == signature.prehashed && again.keyId == signature.keyId
                   && again.signature == signature.signature && again.trustedComment == signature.trustedComment
                   && again.globalSignature == signature.globalSignature);
        const qint64 timestamp = trustedTimestamp(signature.trustedComment);
        FUZZ_CHECK(timestamp >= -1);
    } else {
        FUZZ_CHECK(!reason.isEmpty());
    }
    // The signed file of the seeds is "pellwick fuzz seed\n"; no other file verifies.
    const SignatureCheck check = verifyMinisign("not the signed file\n", text, SeedKey);
    FUZZ_CHECK(check.fault != SignatureFault::None);
    verifyMinisign("pellwick fuzz seed\n", text, SeedKey);

    MinisignPublicKey key;
    if (parseMinisignPublicKey(text, &key, &reason)) {
        FUZZ_CHECK(key.keyId.size() == 8 && key.key.size() == 32);
        MinisignPublicKey again;
        FUZZ_CHECK(parseMinisignPublicKey(QByteArray("Ed" + key.keyId + key.key).toBase64(), &again, &reason));
        FUZZ_CHECK(again.keyId == key.keyId && again.key == key.key);
    }
    return 0;
}
