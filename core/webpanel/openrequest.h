#pragma once

#include <QString>
#include <QUrl>

// The news page asks the launcher to open a link by writing "QTOPEN:" and the address into its
// document title. The page arrives over plain HTTP to a launcher that runs elevated, so anyone on
// the path can write that title: only web addresses are ever handed to the system's URL opener.
namespace OpenRequest {

// Exactly "QTOPEN:", in this letter case.
inline constexpr char Prefix[] = "QTOPEN:";

// True when title carries a request: it begins with the prefix (case-sensitive). A request is
// consumed (the title emptied) whether or not its address may be opened.
bool isRequest(const QString &title);

// The address a request may open: an http or https URL with a host, parsed tolerantly from the
// text after the prefix. An empty QUrl when title is no request or its address is anything else
// (local files, scripts, UNC paths, custom schemes, relative or empty addresses).
QUrl openableUrl(const QString &title);

}
