#include "core/net/transfer.h"

#include "core/digesttext.h"
#include "core/net/flushqueue.h"
#include "core/net/httpengine.h"
#include "core/net/verifiedfiles.h"

#include <QDebug>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTimer>

namespace {

// An error page is read only so far; its body is never kept.
constexpr qint64 MaxDiscardedBytes = 64 * 1024;
// A file the manifest gives no size, whose answer gives no length either, stops here.
constexpr qint64 MaxUnlistedBytes = qint64(4) * 1024 * 1024 * 1024;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QUrl originOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

}

Transfer::Transfer(HttpEngine *engine, const Target &target, const TransferTiming &timing,
                   const ResumeState &resume, QObject *parent)
    : FileJob(parent)
    , engine(engine)
    , what(target)
    , timing(timing)
    , resume(resume)
    , part(target.localPath(), !target.sha256.isEmpty(), !target.md5.isEmpty())
    , guard(timing.attemptsWithoutProgress, timing.rateWindowMs, timing.minBytesPerSecond)
    , stallClock(new QTimer(this))
    , http2Offered(target.endpoint.http2)
{
    stallClock->setSingleShot(true);
    stallClock->setInterval(timing.stallMs);
    connect(stallClock, &QTimer::timeout, this, &Transfer::onStall);
}

Transfer::~Transfer()
{
    releaseReply();
}

void Transfer::start()
{
    // What a remembered part file holds was fetched already: fetching it again from its first
    // byte in this pass is no progress either, and the barren requests of the last pass count.
    // One nobody remembers is replaced by the first answer kept (see request()).
    mostHeld = resume.remembered ? part.length() : 0;
    guard.start(resume.remembered ? resume.barrenAttempts : 0);
    request();
}

void Transfer::moveTo(const Target &source)
{
    what.url = source.url;
    what.endpoint = source.endpoint;
    http2Offered = source.endpoint.http2;
}

void Transfer::drop()
{
    over = true;
    flushing = false;
    stallClock->stop();
    releaseReply();
    part.close();
}

void Transfer::request()
{
    HttpExchange::Request req;
    req.endpoint = what.endpoint;
    req.endpoint.http2 = http2Offered;
    req.url = what.url;
    // A part file nobody remembers may belong to another version of the file: it is never
    // continued, and the first answer kept replaces it (PartFile::open), as the end of a
    // transfer that keeps nothing removes it.
    held = resume.remembered ? part.length() : 0;
    askedFrom = -1;
    // Bytes begun on one server are continued from another only under If-Range with the first
    // one's validator: the second answers 206 only when its copy carries that validator, and
    // otherwise sends the whole file, which replaces the part file. Without a validator
    // nothing says the two copies are one file, and a Range would splice the head of one onto
    // the tail of the other, so the file starts again. The digest still has the last word.
    const bool sameSource = resume.origin.isEmpty() || resume.origin == originOf(what.url);
    const bool resumable = held > 0 && !what.singleAttempt && resume.remembered
                           && (resume.total < 0 || held < resume.total)
                           && (sameSource || !resume.validator.isEmpty());
    if (resumable) {
        askedFrom = held;
        req.addHeader("Range", "bytes=" + QByteArray::number(held) + '-');
        // Offsets count bytes of the file itself, never of a compressed form of it.
        req.addHeader("Accept-Encoding", "identity");
        if (!resume.validator.isEmpty())
            req.addHeader("If-Range", resume.validator);
    } else {
        if (held > 0)
            part.discard();
        held = 0;
        // The body is left to ContentDecoder, which unfolds it piece by piece under the
        // transfer's bound.
        req.addHeader("Accept-Encoding", "gzip");
    }
    qDebug().noquote() << "Downloader::DownloadFile" << what.url.toDisplayString(QUrl::RemoveUserInfo);

    attemptStart = held;
    headTaken = false;
    keeping = false;
    attemptBytes = 0;
    wireBytes = 0;
    discarded = 0;
    decoder.reset();
    reply = engine->get(req, this);
    connect(reply, &HttpExchange::readyRead, this, &Transfer::onReadyRead);
    connect(reply, &HttpExchange::finished, this, &Transfer::onFinished);
    // The clock runs from when the request is on the wire, never while it waits its turn.
    connect(reply, &HttpExchange::started, stallClock, [this] {
        stallClock->start();
        if (!onWire) {
            onWire = true;
            guard.restartWindow();
        }
    });
}

// Decides from the status line and headers where this answer's body goes. Returns false
// when the answer was thrown away and the transfer has moved on.
bool Transfer::takeHead()
{
    headTaken = true;
    const int status = reply->status();
    if (status != 0)
        emit answeredOver(reply->usedHttp2());
    wireBytes = 0;
    discarded = 0;
    const qint64 expected = resume.total >= 0 ? resume.total : what.size;
    auto answer = TransferPolicy::judge(status, askedFrom, reply->header("Content-Range"), expected);
    decoder = std::make_unique<ContentDecoder>(reply->header("Content-Encoding"));
    if (answer == TransferPolicy::Answer::Append && decoder->encoded())
        answer = TransferPolicy::Answer::Reject; // its offsets would not be the file's
    if (isSuccess(status) && !decoder->supported()) {
        finish(Outcome::Failed);
        return false;
    }
    if (answer == TransferPolicy::Answer::Append && part.length() != askedFrom) {
        // The part file changed since the request went out: what arrives would not continue it.
        part.discard();
        held = 0;
        resume = ResumeState();
        endAttempt(true);
        return false;
    }
    if (answer == TransferPolicy::Answer::Append) {
        keeping = part.open(true);
        if (!resume.origin.isEmpty() && resume.origin != originOf(what.url))
            mixed = true;
    } else if (answer == TransferPolicy::Answer::Restart) {
        held = 0;
        keeping = part.open(false);
        const qint64 length = reply->contentLength();
        resume.remembered = true;
        resume.origin = originOf(what.url);
        mixed = false;
        resume.validator = TransferPolicy::ifRangeValidator(reply->header("ETag"), reply->header("Last-Modified"));
        resume.total = length >= 0 && !decoder->encoded() ? length : what.size;
    } else if (status == 206) {
        // Another start or another whole file: what is held cannot be continued.
        part.discard();
        held = 0;
        resume = ResumeState();
        endAttempt(true);
        return false;
    }
    if (isSuccess(status) && !keeping) {
        finish(Outcome::Failed); // the part file cannot be written
        return false;
    }
    limit = byteLimit();
    return true;
}

// Counted after decoding: a compressed answer may not unfold past what the manifest or the
// answer itself says the file holds.
qint64 Transfer::byteLimit() const
{
    if (what.bound >= 0)
        return what.bound;
    const qint64 length = reply->contentLength();
    if (length >= 0)
        return held + length;
    return MaxUnlistedBytes;
}

void Transfer::onReadyRead()
{
    if (!reply)
        return;
    if (!headTaken && !takeHead())
        return;
    const QByteArray bytes = reply->readAll();
    stallClock->start();
    wireBytes += bytes.size();
    if (!keeping) {
        // A body nobody keeps is still under the rules: a server that trickles an endless
        // error page would otherwise hold the transfer for ever.
        discarded += bytes.size();
        guard.received(bytes.size());
        if (discarded > MaxDiscardedBytes || !guard.rateAcceptable())
            finish(Outcome::Failed);
        return;
    }
    const bool decoded = decoder->feed(bytes, [this](const QByteArray &piece) { return keep(piece); });
    if (over)
        return;
    if (!decoded) {
        finish(Outcome::Failed); // a damaged compressed body
        return;
    }
    if (!guard.rateAcceptable())
        finish(Outcome::Failed);
}

bool Transfer::keep(const QByteArray &piece)
{
    // Counted after decoding, so a compressed answer cannot unfold past the bound.
    if (limit >= 0 && held + piece.size() > limit) {
        qDebug() << "Downloader::FileError" << "more bytes than the file may have";
        part.discard();
        resume = ResumeState();
        held = 0;
        serverAnswered = true; // it arrived; it is not the file
        finish(Outcome::Failed);
        return false;
    }
    if (!part.write(piece)) {
        finish(Outcome::Failed);
        return false;
    }
    held += piece.size();
    attemptBytes += piece.size();
    guard.received(piece.size());
    emit progressed(piece.size());
    return true;
}

void Transfer::onFinished()
{
    if (over || !reply)
        return;
    stallClock->stop();
    if (reply->bytesAvailable() > 0 || !headTaken) {
        onReadyRead();
        if (over || !reply || sender() != reply)
            return; // the answer was thrown away and a new request is under way
    }
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->status();
    if (reply->headOverflow())
        qDebug() << "Downloader::FileError" << "the answer's head is over its bound";
    if (error != QNetworkReply::NoError) {
        qDebug() << "Downloader::FileError" << error;
        emit networkError(error);
    }
    qDebug() << "Downloader::FileFinished";
    if (error == QNetworkReply::AuthenticationRequiredError) {
        finish(Outcome::PasswordRequired);
        return;
    }
    if (error == QNetworkReply::ProxyAuthenticationRequiredError) {
        // The proxy's credentials are the system's, not the player's account on the update
        // server: asking again cannot help, and the trace names the proxy as the cause.
        qDebug() << "Downloader::ProxyRefused" << "the proxy wants credentials the system did not give";
        finish(Outcome::Failed);
        return;
    }
    const bool whole = error == QNetworkReply::NoError && keeping && bodyWhole();
    if (whole && !(what.needsBytes && held == 0)) {
        serverAnswered = true;
        if (!bytesRight())
            finish(Outcome::Refused);
        else
            commit();
        return;
    }
    if (status != 0 && !isSuccess(status)) {
        serverAnswered = status < 500 || status > 599;
        finish(Outcome::Failed); // the server answered; asking again at once would not help
        return;
    }
    if (whole) {
        serverAnswered = true;
        finish(Outcome::Failed); // an empty answer where bytes were needed
        return;
    }
    endAttempt(true);
}

// The verified bytes replace the target only once they are on the disk, so that after a power
// cut the target is the old file or the new one, never a name for bytes that never got there.
void Transfer::commit()
{
    if (!flushes) {
        const bool whole = part.commit();
        if (whole)
            placed();
        finish(whole ? Outcome::Whole : Outcome::Failed);
        return;
    }
    if (!part.closeWritten()) {
        finish(Outcome::Failed);
        return;
    }
    if (flushes->flushesAtOnce()) {
        // Cheaper than the hand-over: the file is settled here, as it is without the queue.
        const bool whole = flushes->flushNow(PartFile::pathFor(what.localPath())) && part.replaceTarget();
        if (whole)
            placed();
        finish(whole ? Outcome::Whole : Outcome::Failed);
        return;
    }
    over = true;
    stallClock->stop();
    releaseReply();
    flushing = true;
    flushes->flush(PartFile::pathFor(what.localPath()), this, [this](bool onDisk) {
        if (!flushing)
            return; // dropped meanwhile
        flushing = false;
        const bool whole = onDisk && part.replaceTarget();
        if (whole)
            placed();
        finish(whole ? Outcome::Whole : Outcome::Failed);
    });
    emit waitsForDisk();
}

// The target now holds the bytes whose md5 was checked: their digest is known without reading
// them again, for as long as the file's stat stays the one taken now, after the rename.
void Transfer::placed()
{
    if (verified && !verifiedMd5.isEmpty())
        verified->record(what.localPath(), verifiedMd5);
}

void Transfer::onStall()
{
    qDebug() << "Downloader::Reconnect";
    // The stalled connection may never answer again; giving up the reply closes it, so the
    // next request goes out on another one. Over HTTP/2 it only ends the request's stream and
    // the next one would share the silent connection, so this file is asked for over HTTP/1.1.
    http2Offered = false;
    emit stalled();
    releaseReply();
    endAttempt(true);
}

// Whether the body came to its announced end: the engine's verdict (its length, its last
// chunk, the end of its HTTP/2 stream; never a body that merely ended with its connection),
// and a compressed body's own end.
bool Transfer::bodyWhole() const
{
    // A 206 continues the part file to the end its Content-Range names: one that stops before
    // it was cut, even where its own length agrees, and the next request continues from there.
    if (reply->status() == 206
        && held != TransferPolicy::parseContentRange(reply->header("Content-Range")).last + 1)
        return false;
    return reply->whole() && decoder && decoder->complete();
}

// A whole answer counts only when it is the file the operator published: a portal's sign-in
// page, a cut or spliced body, or a file of someone answering in the server's name never
// replaces the player's copy.
bool Transfer::bytesRight()
{
    const char *wrong = nullptr;
    const PartFile::Digests digests = part.digests();
    if (what.size >= 0 && held != what.size) {
        wrong = "the file is not as long as the manifest says";
    } else {
        if (!what.md5.isEmpty() && !sameDigest(digests.md5, what.md5))
            wrong = "the file's md5 is not the published one";
        else if (!what.sha256.isEmpty() && !sameDigest(digests.sha256, what.sha256))
            wrong = "the file's sha256 is not the published one";
        else if (!what.md5.isEmpty())
            verifiedMd5 = digests.md5;
    }
    if (!wrong)
        return true;
    qDebug() << "Downloader::FileError" << wrong;
    // Which wrong bytes these were, so that a server is not blamed for the ones another serves too.
    const QString digest = digests.md5.isEmpty() ? digests.sha256 : digests.md5;
    if (!digest.isEmpty())
        wrongBytes = QString::number(held) + QLatin1Char(':') + digest;
    part.discard();
    resume = ResumeState();
    held = 0;
    return false;
}

// A part file is worth keeping for the next pass only while the rest of its file still fits
// on the disk: one kept on a full disk would only keep it full.
bool Transfer::roomForRest() const
{
    const qint64 total = resume.total >= 0 ? resume.total : what.size;
    // Without a known length, the rest is taken to be as large as what is held.
    const qint64 rest = total >= 0 ? total - held : held;
    const QStorageInfo disk(QFileInfo(PartFile::pathFor(what.localPath())).absolutePath());
    return disk.isValid() && disk.bytesAvailable() >= rest;
}

void Transfer::endAttempt(bool retryable)
{
    releaseReply();
    settlePart();
    // Bytes fetched again after a restart are no progress: only a part file that grew past
    // the most it ever held is, so an answer that never counts as whole and is asked again
    // from its first byte ends after the attempts without progress.
    const bool progress = held > qMax(attemptStart, mostHeld);
    mostHeld = qMax(mostHeld, held);
    const bool again = retryable && !what.singleAttempt && guard.attemptEnded(progress);
    resume.barrenAttempts = guard.barren();
    if (!again || !guard.rateAcceptable()) {
        finish(Outcome::Failed);
        return;
    }
    emit retrying();
    request();
}

void Transfer::finish(Outcome outcome)
{
    over = true;
    stallClock->stop();
    releaseReply();
    if (outcome != Outcome::Whole)
        settlePart();
    if (outcome != Outcome::Whole
        && (held == 0 || !resume.remembered || what.singleAttempt || !roomForRest())) {
        part.discard();
        resume = ResumeState();
        held = 0;
    }
    part.close();
    emit ended(outcome);
}

// Closes the part file; what it holds from then on is what reached it: writes that failed on
// the writing thread (a full disk) leave fewer bytes than arrived, and only those count for
// the disk-room rule and a later resume.
void Transfer::settlePart()
{
    part.close();
    held = qMin(held, part.length());
}

void Transfer::releaseReply()
{
    if (!reply)
        return;
    HttpExchange *old = reply;
    reply = nullptr;
    old->disconnect();
    old->abort();
    old->deleteLater();
}
