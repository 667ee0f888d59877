/* qx-info: prints the SDK version, the status texts and the host interfaces
 * the SDK sees. */
#include <stdio.h>
#include <stdlib.h>

#include "QXApi.h"

static const int kStatusCodes[] = {
    QX_SUCCESS,
    QX_ERR_ERROR,
    QX_ERR_NOT_INITIALIZED,
    QX_ERR_NOT_IMPLEMENTED,
    QX_ERR_NOT_PERMITTED,
    QX_ERR_DEVICE,
    QX_ERR_INVALID_PARAMETER,
    QX_ERR_INVALID_HANDLE,
    QX_ERR_INVALID_COMPONENT,
    QX_ERR_INVALID_FEATURE,
    QX_ERR_WRONG_TYPE,
    QX_ERR_WRONG_SIZE,
    QX_ERR_OUT_OF_MEMORY,
    QX_ERR_OUT_OF_RANGE,
    QX_ERR_TIMEOUT,
    QX_ERR_WRONG_MODE,
    QX_ERR_BUSY,
    QX_ERR_IDLE,
    QX_ERR_NO_DATA,
    QX_ERR_NO_ENQUEUE_BUFFER,
    QX_ERR_NULL_POINTER,
    QX_ERR_READ_ONLY,
    QX_ERR_INVALID_DESCRIPTOR,
    QX_ERR_INVALID_INTERFACE,
    QX_ERR_FIRMWARE_INIT,
    QX_ERR_EPERM,
    QX_ERR_EIO,
    QX_ERR_ENOMEM,
    QX_ERR_EBUSY,
    QX_ERR_EINVAL,
};

static const char* interfaceKind(QX_INTERFACE_TYPE type) {
    switch (type) {
    case QX_INTERFACE_TYPE_USB:
        return "USB/TCP";
    case QX_INTERFACE_TYPE_ETHERNET:
        return "Ethernet";
    case QX_INTERFACE_TYPE_WIFI:
        return "Wi-Fi";
    default:
        return "network";
    }
}

/* Prints a bounded text field that may lack its terminator. */
static void printField(const char* label, const char* text, int size) { printf("    %-8s %.*s\n", label, size, text); }

static void printInterfaces(void) {
    uint32_t count = 0;
    uint32_t filled = 0;
    uint32_t i;
    QX_INTERFACE_INFO* infos;
    QX_STATUS st;

    st = QXUpdateInterfaceList();
    if (st != QX_SUCCESS) printf("QXUpdateInterfaceList: %s (%d)\n", QXErrorString(st), st);

    st = QXGetInterfaceNumber(&count);
    if (st != QX_SUCCESS) {
        printf("QXGetInterfaceNumber: %s (%d)\n", QXErrorString(st), st);
        return;
    }
    printf("Interfaces: %u\n", (unsigned)count);
    if (count == 0) return;

    infos = (QX_INTERFACE_INFO*)calloc(count, sizeof *infos);
    if (infos == NULL) {
        printf("out of memory\n");
        return;
    }
    st = QXGetInterfaceList(infos, count, &filled);
    if (st != QX_SUCCESS) {
        printf("QXGetInterfaceList: %s (%d)\n", QXErrorString(st), st);
        filled = 0;
    }
    for (i = 0; i < filled && i < count; ++i) {
        printf("  [%u] %s\n", (unsigned)i, interfaceKind(infos[i].type));
        printField("name", infos[i].name, (int)sizeof infos[i].name);
        printField("id", infos[i].id, (int)sizeof infos[i].id);
        if (infos[i].type != QX_INTERFACE_TYPE_USB) {
            printField("mac", infos[i].netInfo.mac, (int)sizeof infos[i].netInfo.mac);
            printField("ip", infos[i].netInfo.ip, (int)sizeof infos[i].netInfo.ip);
            printField("netmask", infos[i].netInfo.netmask, (int)sizeof infos[i].netInfo.netmask);
        }
    }
    free(infos);
}

int main(void) {
    QX_VERSION_INFO ver = {0, 0, 0, 0};
    QX_STATUS st;
    size_t i;

    st = QXInitLib();
    if (st != QX_SUCCESS) {
        printf("QXInitLib: %s (%d)\n", QXErrorString(st), st);
        return 1;
    }

    QXLibVersion(&ver);
    printf("vistrellab %d.%d.%d (build 0x%08X)\n", (int)ver.major, (int)ver.minor, (int)ver.patch, (unsigned)ver.build);

    printf("Status codes:\n");
    for (i = 0; i < sizeof kStatusCodes / sizeof kStatusCodes[0]; ++i) {
        printf("  %6d  %s\n", kStatusCodes[i], QXErrorString(kStatusCodes[i]));
    }

    printInterfaces();

    QXDeinitLib();
    return 0;
}
