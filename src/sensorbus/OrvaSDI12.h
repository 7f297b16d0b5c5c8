#pragma once

#include <cstdint>

#include "base/OrvaResult.h"
#include "sensorbus/SensorType.h"

class OrvaLog;
class QUORIN_Protocol;

// Result codes of the sensor bus, beside those of the serial channel
// (OrvaSerial) and the shared ones (OrvaResult.h).
enum SDIResult : int {
    kSdiOk = 1,
    kSdiNothingToDo = 0,             // no serial number, no calibration to read or write
    kSdiUnknownType = -1,            // the sensor type cannot be determined
    kSdiNoAnswer = kResultNoAnswer,  // the sensor does not answer at all
    kSdiNoConfirmation = -22,        // the sensor answers the attention probe but not the command,
                                     // or a setter got no usable answer
    kSdiAddressRefused = -30,        // the sensor did not take the new address
    kSdiRefused = -34,               // the sensor answered "ERROR" to a setter
};

// The one digital sensor on the SDI-12 bus behind the reader, reached
// through the reader's serial channel (the channel of the device protocol,
// which stays its owner's): each command text is preceded by "|", which
// makes the reader pass it to the bus, and the sensor's answer, ending in
// "\r\n", comes back the same way. Commands address the sensor with the
// wildcard "?" (one sensor on the bus), except the address change.
//
// Holds what is known about the sensor between SDISaveSensorInfo, before a
// firmware update, and SDIRestoreSensorInfo after it; the instrument
// protocol carries the fields through its settings file in between.
//
// Every log line has the tag "OrvaSDI12" and level 30. Waits go through
// PumpDelay and MsTick, so a virtual clock drives it in tests.
class OrvaSDI12 {
public:
    static constexpr unsigned kIdentificationSize = 37;  // 36 characters and the zero
    static constexpr unsigned kCalibrationSize = 513;    // 512 characters and the zero
    static constexpr unsigned kSerialNumberSize = 33;    // 32 characters and the zero
    static constexpr unsigned kAnswerSize = 256;         // 255 characters and the zero
    static constexpr unsigned kWaitLimitMs = 2000;       // one command's wait for its answer
    static constexpr unsigned kTries = 5;                // attempts of one transaction
    static constexpr unsigned kPrefixPauseMs = 175;      // after the "|" before a command
    static constexpr unsigned kProbePauseMs = 30;        // after each "|" of the attention probe
    static constexpr unsigned kProbeWaitMs = 500;        // the probe's wait for its answer

    // The log may be null (nothing is logged); the channel is not owned.
    OrvaSDI12(OrvaLog* log, QUORIN_Protocol* channel);
    OrvaSDI12(const OrvaSDI12&) = delete;
    OrvaSDI12& operator=(const OrvaSDI12&) = delete;

    // One command transaction, up to kTries attempts with the attention
    // probe after every silent one. On entry *capacity is the size of
    // answer (its zero included); on success it is set to the length copied.
    // answer and capacity may be null. *elapsedMs, when given, is set on
    // every return. Returns the number of answer characters received, or a
    // negative code (the answer then empty and *capacity 0).
    int SDISendCommand(const char* command, char* answer, unsigned* capacity, int* elapsedMs);

    // "?I!": the identification, the address and the sensor version.
    // Returns the sensor version, or the transaction's negative code.
    int SDIGetSensorVersion();
    // "0A%c!": gives the sensor at address 0 the address a. Returns 1, kSdiAddressRefused
    // when the sensor answered with another address, or the transaction's code.
    int SDISetSensorAddress(char a);
    // "?X8!", else the model field of the identification. Returns 1 or kSdiUnknownType.
    int SDIGetSensorType();
    // "?X#!": returns 1, 0 when the sensor has no serial number, or the
    // transaction's code.
    int SDIGetSensorSN();
    // "?X#%s!" with the stored serial number: 1, 0 when there is none, kSdiRefused,
    // kSdiNoConfirmation or the transaction's code.
    int SDISetSensorSN();
    // Calibration 1 ("?X4!") and, by type, calibrations 2 ("?Xa!") and 3
    // ("?XO!"). Returns 1, 0 for a sensor without calibration, or the
    // failing query's code.
    int SDIGetSensorCalibration();
    // Writes calibration 1 (the given text, or the stored one when null)
    // and, by type, calibrations 2 and 3. Returns 1, 0 when there is nothing
    // to write, or the first failure's code.
    int SDISetSensorCalibration(const char* calibration);
    // Rewrites calibration 1 of sensors older than version 340 into the
    // newer form. Returns 1, or 0 for newer sensors.
    int SDIConvertOldCalibration();
    // Clears everything, then reads version, type, serial number and
    // calibration. Returns 1 or the first fatal code.
    int SDISaveSensorInfo();
    // Writes serial number, address and calibration back, first asking the
    // sensor its type when no save of this object did. Returns 1, the
    // calibration's negative code, or the address's.
    int SDIRestoreSensorInfo();

    // --- what is known about the sensor ---
    const char* Identification() const { return identification_; }
    char Address() const { return address_; }
    void SetAddress(char address) { address_ = address; }
    std::uint8_t Type() const { return sensorType_; }  // a SensorType
    std::uint32_t Version() const { return sensorVersion_; }
    const char* SerialNumber() const { return serialNumber_; }
    const char* Calibration1() const { return calibration1_; }
    const char* Calibration2() const { return calibration2_; }
    const char* Calibration3() const { return calibration3_; }
    bool Calibration3Present() const { return calibration3Present_; }
    // The setters cut the text to its field (size - 1 characters).
    void SetIdentification(const char* text);
    void SetSerialNumber(const char* text);
    void SetCalibration1(const char* text);
    void SetCalibration2(const char* text);
    // Calibration 3 and whether the sensor had one (as a save found it).
    void SetCalibration3(const char* text, bool present);
    // The type as a settings file kept it; the restore asks the sensor
    // first and falls back on it.
    void SetType(std::uint8_t type) { sensorType_ = type; }
    // The last answer received, terminated.
    const char* LastAnswer() const { return answer_; }

private:
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes bytes to the channel; the channel's result.
    int Write(const char* bytes, unsigned count);
    // The setters' write loop: up to kTries transactions of command until
    // the sensor says "OK" (1) or "ERROR" (kSdiRefused); an answer that says
    // neither, and a failed transaction, are tried again. After the last try:
    // kSdiNoConfirmation, or the failed transaction's code, also kept in
    // *failed (else 0).
    int WriteLoop(const char* command, int* failed);
    // Writes one calibration with its setter command (prefix "?X5", what
    // "X5" for "?X5%s!").
    int WriteCalibration(const char* prefix, const char* what, const char* text);
    // The attention probe after a silent attempt: "|" three times, then
    // "?!". True when the sensor answered it.
    bool AttentionProbe();
    void ClearAll();

    OrvaLog* log_;
    QUORIN_Protocol* channel_;
    char address_ = '0';
    char identification_[kIdentificationSize] = {};
    char calibration1_[kCalibrationSize] = {};
    char calibration2_[kCalibrationSize] = {};
    char calibration3_[kCalibrationSize] = {};
    bool calibration3Present_ = false;
    char serialNumber_[kSerialNumberSize] = {};
    std::uint8_t sensorType_ = kSensorTypeUnknown;
    bool typeFromSensor_ = false;  // sensorType_ came from the sensor itself
    std::uint32_t sensorVersion_ = 0;
    char answer_[kAnswerSize] = {};
    unsigned waitLimitMs_ = kWaitLimitMs;
    unsigned tries_ = kTries;
};
