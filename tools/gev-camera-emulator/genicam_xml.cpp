/*
 * Holds the GenICam description as one constant text and builds the URL string that tells a tool
 * where to fetch it. Both functions work on the same text: genicamUrl takes its length from
 * genicamXml, so an edit to the XML changes the announced size without a second constant to
 * update. The register addresses inside the XML are plain literals and many repeat values from
 * gvcp_wire.h, such as 0xD04 for the packet size and 0x01400004 for acquisition, so the two must
 * be changed together. Neither function keeps state that changes, and they can be called in any
 * order.
 */
#include "genicam_xml.h"

#include <cstdio>

namespace gevemu {

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference. Initialisation of a local static is thread-safe, and the text is const afterwards.
const std::string& genicamXml() {
    // The XML declaration must be the first bytes of the text, so no line break may follow the
    // opening parenthesis. In the masked registers, BigEndian counts bit 0 as the most
    // significant: LSB 31 and MSB 16 select the low 16 bits of the value, and Width's 19 and 8 are
    // ordinary bits 12 to 23. A mode value of 0x002801E0 thus reads as 640 by 480, and PayloadSize
    // gives 614400. Its factor 2 is the bytes per Mono16 pixel, so it must change with
    // PixelFormatValue, a constant not read from the device.
    static const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="G1" VendorName="Orvantis" ToolTip="Orvantis G1 emulator"
    StandardNameSpace="GEV" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
    ProductGuid="5A4F2C61-0B8E-4D6C-9E1A-3B7F2D0C4E11" VersionGuid="8C1D3E5F-2A4B-4C6D-8E0F-1A2B3C4D5E6F"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root" NameSpace="Standard">
    <pFeature>DeviceControl</pFeature>
    <pFeature>ImageFormatControl</pFeature>
    <pFeature>AcquisitionControl</pFeature>
    <pFeature>TransportLayerControl</pFeature>
  </Category>
  <Category Name="ImageFormatControl" NameSpace="Standard">
    <pFeature>Width</pFeature>
    <pFeature>Height</pFeature>
    <pFeature>PixelFormat</pFeature>
    <pFeature>PayloadSize</pFeature>
  </Category>
  <Category Name="AcquisitionControl" NameSpace="Standard">
    <pFeature>AcquisitionMode</pFeature>
    <pFeature>AcquisitionStart</pFeature>
    <pFeature>AcquisitionStop</pFeature>
  </Category>
  <Category Name="DeviceControl" NameSpace="Standard">
    <pFeature>DeviceVendorName</pFeature>
    <pFeature>DeviceModelName</pFeature>
    <pFeature>DeviceVersion</pFeature>
    <pFeature>DeviceID</pFeature>
    <pFeature>DeviceUserID</pFeature>
  </Category>
  <Category Name="TransportLayerControl" NameSpace="Standard">
    <pFeature>GevStreamChannelCount</pFeature>
    <pFeature>GevHeartbeatTimeout</pFeature>
    <pFeature>GevSCPHostPort</pFeature>
    <pFeature>GevSCPSPacketSize</pFeature>
    <pFeature>GevSCDA</pFeature>
    <pFeature>GevSCSP</pFeature>
  </Category>
  <StringReg Name="DeviceVendorName" NameSpace="Standard">
    <Address>0x48</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceModelName" NameSpace="Standard">
    <Address>0x68</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceVersion" NameSpace="Standard">
    <Address>0x88</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceID" NameSpace="Standard">
    <Address>0xD8</Address><Length>16</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
  </StringReg>
  <StringReg Name="DeviceUserID" NameSpace="Standard">
    <Address>0xE8</Address><Length>16</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
  </StringReg>
  <IntReg Name="GevStreamChannelCount" NameSpace="Standard">
    <Address>0x904</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <IntReg Name="GevHeartbeatTimeout" NameSpace="Standard">
    <Address>0x938</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <MaskedIntReg Name="GevSCPSPacketSize" NameSpace="Standard">
    <Address>0xD04</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <LSB>31</LSB><MSB>16</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <!-- Stream channel 0 carries the depth image: its image mode register
       holds the SDK pixel format in bits 24-31, width in 12-23, height in 0-11. -->
  <MaskedIntReg Name="Width" NameSpace="Standard">
    <Address>0x02010020</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <LSB>19</LSB><MSB>8</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <MaskedIntReg Name="Height" NameSpace="Standard">
    <Address>0x02010020</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <LSB>31</LSB><MSB>20</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Enumeration Name="PixelFormat" NameSpace="Standard">
    <EnumEntry Name="Mono16" NameSpace="Standard"><Value>0x01100007</Value></EnumEntry>
    <pValue>PixelFormatValue</pValue>
  </Enumeration>
  <Integer Name="PixelFormatValue">
    <Value>0x01100007</Value><AccessMode>RO</AccessMode>
  </Integer>
  <IntSwissKnife Name="PayloadSize" NameSpace="Standard">
    <pVariable Name="W">Width</pVariable>
    <pVariable Name="H">Height</pVariable>
    <Formula>W * H * 2</Formula>
  </IntSwissKnife>
  <Enumeration Name="AcquisitionMode" NameSpace="Standard">
    <EnumEntry Name="Continuous" NameSpace="Standard"><Value>0</Value></EnumEntry>
    <pValue>AcquisitionModeValue</pValue>
  </Enumeration>
  <Integer Name="AcquisitionModeValue">
    <Value>0</Value>
  </Integer>
  <Command Name="AcquisitionStart" NameSpace="Standard">
    <pValue>AcquisitionRegister</pValue><CommandValue>1</CommandValue>
  </Command>
  <Command Name="AcquisitionStop" NameSpace="Standard">
    <pValue>AcquisitionRegister</pValue><CommandValue>0</CommandValue>
  </Command>
  <IntReg Name="AcquisitionRegister">
    <Address>0x01400004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <MaskedIntReg Name="GevSCPHostPort" NameSpace="Standard">
    <Address>0xD00</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <LSB>31</LSB><MSB>16</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <IntReg Name="GevSCDA" NameSpace="Standard">
    <Address>0xD18</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
    <Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </IntReg>
  <MaskedIntReg Name="GevSCSP" NameSpace="Standard">
    <Address>0xD1C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>
    <LSB>31</LSB><MSB>16</MSB><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess>
  </MaskedIntReg>
  <Port Name="Device" NameSpace="Standard"/>
</RegisterDescription>
)";
    return xml;
}

// The result has the form "Local:name;address;size", with both numbers in hexadecimal and no 0x
// prefix. For a text of 0x1A2B bytes it would be "Local:orvantis-g1-genicam.xml;200000;1a2b".
std::string genicamUrl() {
    // With the present name and address, even a 16-digit size needs 54 bytes including the
    // terminator, so 128 leaves room for a longer name.
    char url[128];
    // The size is the exact byte count of the text, without a terminating zero. A longer name
    // would be cut at the buffer's end, losing the size field first.
    std::snprintf(url, sizeof url, "Local:%s;%x;%zx", kGenicamXmlName, kGenicamXmlAddress, genicamXml().size());
    // Converting to std::string copies the characters up to the terminator, so nothing refers to
    // the local buffer after the return.
    return url;
}

}  // namespace gevemu
