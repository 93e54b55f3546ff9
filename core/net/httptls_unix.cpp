// libcurl's CA bundle, as its build found it, is the system's store here.
#include "core/net/httptls.h"

bool HttpTls::useSystemCas(CURL *)
{
    return true;
}
