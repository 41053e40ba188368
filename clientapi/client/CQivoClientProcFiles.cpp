// File services and the file results of the client object. Not open in this build: each answers 12.
#include "clientapi/client/CQivoClientProc.h"

int CQivoClientProc::GetFileNameEx(char* /*buf*/, int* /*len*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetFileEx(const char* /*folder*/)
{
    return NotBuilt();
}

int CQivoClientProc::ReadWholeFile(const char* /*path*/, std::unique_ptr<unsigned char[]>& /*buffer*/, long long* /*size*/)
{
    return NotBuilt();
}

int CQivoClientProc::ReadFileIntoBuffer(const char* /*path*/, unsigned char* /*buffer*/, long long* /*size*/)
{
    return NotBuilt();
}

int CQivoClientProc::GetFileSize(const char* /*path*/, long long* /*size*/)
{
    return NotBuilt();
}

int CQivoClientProc::CheckFileSize(const char* /*path*/, long long* /*size*/)
{
    return NotBuilt();
}

int CQivoClientProc::WriteDataToFile(const char* /*data*/, long long /*len*/, const char* /*path*/)
{
    return NotBuilt();
}

int CQivoClientProc::WriteBase64DecodedToFile(int /*code*/, const char* /*data*/, int /*len*/, const char* /*path*/, unsigned char /*decode*/)
{
    return NotBuilt();
}

int CQivoClientProc::CreateDirectories(const char* /*path*/)
{
    return NotBuilt();
}

int CQivoClientProc::PlanFileBlocks(const char* /*path*/, long long* /*readSize*/)
{
    return NotBuilt();
}

int CQivoClientProc::CheckFileBlocks(const char* /*path*/, long long* /*readSize*/)
{
    return NotBuilt();
}

int CQivoClientProc::WrapFileAsDSignXml(int /*code*/, const char* /*fileName*/, const char* /*block*/, int /*len*/, std::string& /*out*/)
{
    return NotBuilt();
}

int CQivoClientProc::UnwrapDSignXml(const char* /*xml*/, std::string& /*name*/, unsigned char** /*content*/, int* /*contentLen*/)
{
    return NotBuilt();
}

int CQivoClientProc::ExtractSignedDataCertificates(const char* /*pathA*/, const char* /*pathB*/, unsigned char** /*out*/, int* /*outLen*/)
{
    return NotBuilt();
}
