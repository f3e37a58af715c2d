#pragma once
// libcurl, opened on first use instead of linked. Mapping it brings its TLS, LDAP and SSH libraries
// and their set-up into the process, about 6 MB that a session which sends nothing would keep
// all day. The header still gives the types and constants; every call goes through this table.

#include <curl/curl.h>

namespace kuvo::curl {

struct Biblioteca {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    void (*easy_reset)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    char* (*easy_escape)(CURL*, const char*, int);
    void (*free)(void*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
};

// The library, opened and set up (curl_global_init) by the first call from any thread; null when it
// cannot be opened, lacks a function or fails to set up, and then every later call says the same.
const Biblioteca* biblioteca();

}  // namespace kuvo::curl
