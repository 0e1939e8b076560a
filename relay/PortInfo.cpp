// Port record defaults and line-state texts.
#include "relay/PortInfo.h"

#include "resources/resource.h"
#include "resources/ResString.h"

CPortInfo CPortInfo::FromSectionDefaults(const std::string& name)
{
    CPortInfo info;  // member initialisers hold the section defaults and idle values
    info.m_strName = name;
    return info;
}

CPortInfo CPortInfo::FromNewPortDefaults(const std::string& name)
{
    // Starts from the section defaults, so only the parity and the connect interval differ from
    // those of a port whose section lacks those keys.
    CPortInfo info = FromSectionDefaults(name);
    info.m_nParity = NOPARITY;
    info.m_nConnectInterval = 0;
    return info;
}

void CPortInfo::BeginCall(SOCKET sock, const std::string& address)
{
    m_sock = sock;
    m_strAddress = address;
    m_bNegotiating = true;
    m_nNegotiateCount = 0;
}

// The negotiation fields are left as they are; BeginCall resets them for the next caller.
void CPortInfo::EndCall()
{
    m_sock = INVALID_SOCKET;
    m_strAddress.clear();
    m_nCheckPos[0] = 0;
    m_nCheckPos[1] = 0;
    m_bIacPending = 0;
    m_bCheckHit = false;
    m_bReadHeld = false;
    m_bHangUpWaits = false;
}

std::string LineStateText(int state)
{
    // Only LINE_IDLE through LINE_OPEN_ERROR map to a string: for example, 3 loads IDS_STATE_FIRST
    // + 3, while -1 or 7 give an empty text.
    if (state < LINE_IDLE || state > LINE_OPEN_ERROR)
        return {};
    return LoadResString(IDS_STATE_FIRST + static_cast<unsigned>(state));
}
