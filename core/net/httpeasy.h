#pragma once

// libcurl's side of one HttpExchange: its easy handle and the callbacks that fill the
// exchange. Only the engine's own sources include this header, so the rest of the tree never
// sees curl's.

#include <curl/curl.h>

#include <QByteArray>
#include <QList>
#include <QUrl>

class HttpExchange;

struct HttpEasy
{
    // Heads of one request, 1xx blocks included, may not exceed this; nor may a server send
    // more than MaxInformational 1xx blocks (an endless stream of 103s would otherwise hold the
    // request without a byte of body, or grow without bound).
    static constexpr qint64 MaxHeadBytes = 256 * 1024;
    static constexpr int MaxInformational = 8;

    explicit HttpEasy(HttpExchange *owner);
    ~HttpEasy();
    HttpEasy(const HttpEasy &) = delete;
    HttpEasy &operator=(const HttpEasy &) = delete;

    // Sets the handle up for the owner's request at its current address; false (with why)
    // when this libcurl cannot make it as asked, in which case it is never sent.
    bool prepare(QString *why);
    // What the exchange reports once libcurl is done with result.
    void conclude(CURLcode result);

    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static size_t onBody(char *data, size_t size, size_t count, void *self);

    HttpExchange *owner;
    CURL *handle = nullptr;
    curl_slist *headerList = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};
    bool viaProxy = false;
    qint64 headBytes = 0;
    int informational = 0;
    int blockStatus = 0;
    bool blockHttp2 = false;
    QList<QPair<QByteArray, QByteArray>> blockHeaders;
    QUrl redirectTo; // set when the answer is a redirect the exchange follows
};
