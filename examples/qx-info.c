/* qx-info: prints the SDK version, the status texts, the host interfaces the
 * SDK sees and the cameras found on each network interface.
 *
 *   qx-info [--force-ip MAC IP MASK GW]
 *
 * --force-ip first gives the camera with that MAC address (six hexadecimal
 * numbers separated by ":") the new address, subnet mask and gateway through
 * every network interface, prints each interface's status text, and then
 * lists the cameras. Exit status: 0, 1 when the library cannot start or no
 * network interface could force the address, 2 for a wrong command line. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* The command line: the force-IP request, when one was given. */
typedef struct ForceIpRequest {
    const char* mac;
    const char* ip;
    const char* netmask;
    const char* gateway;
} ForceIpRequest;

/* Words after --force-ip: MAC, IP, mask and gateway. */
#define FORCE_IP_WORDS 4

/* Exit statuses besides 0. */
#define EXIT_FAILED 1
#define EXIT_USAGE 2

/* What the command line asks for. */
enum { COMMAND_RUN, COMMAND_HELP, COMMAND_WRONG };

static void printUsage(FILE* out) { fprintf(out, "usage: qx-info [--force-ip MAC IP MASK GW]\n"); }

/* COMMAND_RUN, COMMAND_HELP (usage printed) or COMMAND_WRONG (complaint
 * printed). */
static int parseCommandLine(int argc, char** argv, ForceIpRequest* force) {
    int i;
    memset(force, 0, sizeof *force);
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return COMMAND_HELP;
        }
        if (strcmp(argv[i], "--force-ip") == 0 && i + FORCE_IP_WORDS < argc && force->mac == NULL) {
            force->mac = argv[i + 1];
            force->ip = argv[i + 2];
            force->netmask = argv[i + 3];
            force->gateway = argv[i + 4];
            i += FORCE_IP_WORDS;
            continue;
        }
        fprintf(stderr, "qx-info: unexpected or incomplete argument: %s\n", argv[i]);
        printUsage(stderr);
        return COMMAND_WRONG;
    }
    return COMMAND_RUN;
}

/* Prints a bounded text field that may lack its terminator. */
static void printField(int indent, const char* label, const char* text, int size) {
    printf("%*s%-8s %.*s\n", indent, "", label, size, text);
}

static int isNetworkInterface(const QX_INTERFACE_INFO* info) { return info->type != QX_INTERFACE_TYPE_USB; }

/* The interface records, allocated (the caller frees them); NULL when there
 * are none or they cannot be read. */
static QX_INTERFACE_INFO* readInterfaces(uint32_t* filled) {
    uint32_t count = 0;
    QX_INTERFACE_INFO* infos;
    QX_STATUS st;

    *filled = 0;
    st = QXGetInterfaceNumber(&count);
    if (st != QX_SUCCESS) {
        printf("QXGetInterfaceNumber: %s (%d)\n", QXErrorString(st), st);
        return NULL;
    }
    printf("Interfaces: %u\n", (unsigned)count);
    if (count == 0) return NULL;

    infos = (QX_INTERFACE_INFO*)calloc(count, sizeof *infos);
    if (infos == NULL) {
        printf("out of memory\n");
        return NULL;
    }
    st = QXGetInterfaceList(infos, count, filled);
    if (st != QX_SUCCESS) {
        printf("QXGetInterfaceList: %s (%d)\n", QXErrorString(st), st);
        *filled = 0;
    }
    if (*filled > count) *filled = count;
    return infos;
}

static void printInterfaces(const QX_INTERFACE_INFO* infos, uint32_t filled) {
    uint32_t i;
    for (i = 0; i < filled; ++i) {
        printf("  [%u] %s\n", (unsigned)i, interfaceKind(infos[i].type));
        printField(4, "name", infos[i].name, (int)sizeof infos[i].name);
        printField(4, "id", infos[i].id, (int)sizeof infos[i].id);
        if (isNetworkInterface(&infos[i])) {
            printField(4, "mac", infos[i].netInfo.mac, (int)sizeof infos[i].netInfo.mac);
            printField(4, "ip", infos[i].netInfo.ip, (int)sizeof infos[i].netInfo.ip);
            printField(4, "netmask", infos[i].netInfo.netmask, (int)sizeof infos[i].netInfo.netmask);
        }
    }
}

/* The interface's id as a terminated text. */
static void interfaceId(const QX_INTERFACE_INFO* info, char* id, size_t size) {
    snprintf(id, size, "%.*s", (int)sizeof info->id, info->id);
}

/* Sends force IP through every network interface; 0 when at least one of
 * them succeeded, else EXIT_FAILED. */
static int forceIp(const QX_INTERFACE_INFO* infos, uint32_t filled, const ForceIpRequest* force) {
    char id[sizeof infos[0].id + 1];
    int succeeded = 0;
    uint32_t i;
    for (i = 0; i < filled; ++i) {
        QX_INTERFACE_HANDLE iface = NULL;
        QX_STATUS st;
        if (!isNetworkInterface(&infos[i])) continue;
        interfaceId(&infos[i], id, sizeof id);
        st = QXOpenInterface(id, &iface);
        if (st == QX_SUCCESS) {
            st = QXForceDeviceIP(iface, force->mac, force->ip, force->netmask, force->gateway);
            QXCloseInterface(iface);
        }
        printf("Force IP %s -> %s on %s: %s (%d)\n", force->mac, force->ip, id, QXErrorString(st), st);
        if (st == QX_SUCCESS) succeeded = 1;
    }
    return succeeded ? 0 : EXIT_FAILED;
}

static void printCamera(uint32_t index, const QX_DEVICE_BASE_INFO* cam) {
    printf("    [%u] %.*s\n", (unsigned)index, (int)sizeof cam->id, cam->id);
    printField(6, "vendor", cam->vendorName, (int)sizeof cam->vendorName);
    printField(6, "model", cam->modelName, (int)sizeof cam->modelName);
    printField(6, "name", cam->userDefinedName, (int)sizeof cam->userDefinedName);
    printField(6, "mac", cam->netInfo.mac, (int)sizeof cam->netInfo.mac);
    printField(6, "ip", cam->netInfo.ip, (int)sizeof cam->netInfo.ip);
    printField(6, "netmask", cam->netInfo.netmask, (int)sizeof cam->netInfo.netmask);
    printField(6, "gateway", cam->netInfo.gateway, (int)sizeof cam->netInfo.gateway);
}

/* Lists the cameras of one network interface after the device lists were
 * updated. */
static void printCamerasOf(const QX_INTERFACE_INFO* info) {
    char id[sizeof info->id + 1];
    QX_INTERFACE_HANDLE iface = NULL;
    QX_DEVICE_BASE_INFO* cams;
    uint32_t count = 0;
    uint32_t filled = 0;
    uint32_t i;
    QX_STATUS st;

    interfaceId(info, id, sizeof id);
    st = QXOpenInterface(id, &iface);
    if (st == QX_SUCCESS) st = QXGetDeviceNumber(iface, &count);
    if (st != QX_SUCCESS) {
        printf("  %s: %s (%d)\n", id, QXErrorString(st), st);
        if (iface != NULL) QXCloseInterface(iface);
        return;
    }
    printf("  %s: %u\n", id, (unsigned)count);
    if (count > 0) {
        cams = (QX_DEVICE_BASE_INFO*)calloc(count, sizeof *cams);
        if (cams == NULL) {
            printf("out of memory\n");
        } else {
            st = QXGetDeviceList(iface, cams, count, &filled);
            if (st != QX_SUCCESS) printf("QXGetDeviceList: %s (%d)\n", QXErrorString(st), st);
            for (i = 0; st == QX_SUCCESS && i < filled && i < count; ++i) printCamera(i, &cams[i]);
            free(cams);
        }
    }
    QXCloseInterface(iface);
}

static void printCameras(const QX_INTERFACE_INFO* infos, uint32_t filled) {
    uint32_t i;
    QX_STATUS st = QXUpdateAllDeviceList();
    if (st != QX_SUCCESS) printf("QXUpdateAllDeviceList: %s (%d)\n", QXErrorString(st), st);
    printf("Network cameras:\n");
    for (i = 0; i < filled; ++i) {
        if (isNetworkInterface(&infos[i])) printCamerasOf(&infos[i]);
    }
}

int main(int argc, char** argv) {
    QX_VERSION_INFO ver = {0, 0, 0, 0};
    ForceIpRequest force;
    QX_INTERFACE_INFO* infos;
    uint32_t filled = 0;
    QX_STATUS st;
    int result = 0;
    size_t i;

    switch (parseCommandLine(argc, argv, &force)) {
    case COMMAND_HELP:
        return 0;
    case COMMAND_WRONG:
        return EXIT_USAGE;
    default:
        break;
    }

    st = QXInitLib();
    if (st != QX_SUCCESS) {
        printf("QXInitLib: %s (%d)\n", QXErrorString(st), st);
        return EXIT_FAILED;
    }

    QXLibVersion(&ver);
    printf("vistrellab %d.%d.%d (build 0x%08X)\n", (int)ver.major, (int)ver.minor, (int)ver.patch, (unsigned)ver.build);

    printf("Status codes:\n");
    for (i = 0; i < sizeof kStatusCodes / sizeof kStatusCodes[0]; ++i) {
        printf("  %6d  %s\n", kStatusCodes[i], QXErrorString(kStatusCodes[i]));
    }

    st = QXUpdateInterfaceList();
    if (st != QX_SUCCESS) printf("QXUpdateInterfaceList: %s (%d)\n", QXErrorString(st), st);
    infos = readInterfaces(&filled);
    printInterfaces(infos, filled);
    if (force.mac != NULL) result = forceIp(infos, filled, &force);
    printCameras(infos, filled);
    free(infos);

    QXDeinitLib();
    return result;
}
