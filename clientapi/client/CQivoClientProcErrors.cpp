// GetErrorMessageEx: the text of a code, or once the server's own error text.
#include <cstring>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/ErrorMessageTable.h"
#include "clientapi/codec/AttachCritical.h"

// Looks up the text for a code under the lock StoreServerMessage also takes. A stored server
// message wins over the table and is cleared once copied. A null buf asks for the length only,
// which is reported as the text size plus one.
int CQivoClientProc::GetErrorMessageEx(int code, char* buf, int* len)
{
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    if (!len)
        return Fail(3001);
    if (code == 0)
        return 0;
    const std::string text = !m_strErrorMsg.empty()
                                 ? m_strErrorMsg
                                 : ReplaceAll(errortable::TextOf(static_cast<unsigned int>(code)), "{0}", "");
    const int size = static_cast<int>(text.size());
    if (buf && *len < size) {
        *len = size + 1;
        return Fail(3106);
    }
    if (buf) {
        std::memcpy(buf, text.data(), text.size());
        m_strErrorMsg.clear();
    }
    *len = size + 1;
    ResetResult(1);
    return m_lErrCode;
}
