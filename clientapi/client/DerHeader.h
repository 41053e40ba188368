// The tag and length header of one DER element, as the signed-data walk of the client object reads it.
#pragma once

class DerHeader
{
public:
    int iTag = 0;
    int iHeaderLen = 0;
    long long llContentLen = 0;

    // 0 for the tags the walk knows, 3001 for any other.
    static int CheckTag(unsigned char tag, DerHeader* out);
    // 3001 null bytes, an unknown tag or a length of more than 8 bytes (or above 2^62);
    // 3908 fewer bytes than the header needs.
    static int Read(const unsigned char* bytes, long long available, DerHeader* out);
};
