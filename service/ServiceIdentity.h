// The service's names.
#pragma once

// Names the service for the control manager and the single-instance mutex.
#define SERVICE_NAME u"TarnCertComService"
#define SERVICE_DISPLAY_NAME u"TarnCertComService tarn Service"
#define SERVICE_DESCRIPTION u"塔恩CA栎枢支持谷歌浏览器的服务"
