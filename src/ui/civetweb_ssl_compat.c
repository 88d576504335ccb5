/* Built as its own small shared library whose soname is "libssl.so": see
   ui/civetweb_tls.hpp for why. It brings OpenSSL 3's libssl with it and
   adds the one function Debian's civetweb 1.15 still looks up by its
   OpenSSL 1.1 name. */
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate
X509* SSL_get_peer_certificate(const SSL* ssl);

/* The same reference-counting contract: the caller frees the certificate. */
X509* SSL_get_peer_certificate(const SSL* ssl) { return SSL_get1_peer_certificate(ssl); }
