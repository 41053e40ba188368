// A socket BIO over Winsock send and recv, so a peer that went away never raises SIGPIPE.
#pragma once

typedef struct bio_st BIO;

namespace NoSignalBio {
// A BIO over fd that does not close it.
BIO* Create(int fd);
}
