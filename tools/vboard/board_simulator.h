#pragma once

// One simulated ATmega328P (Arduino Uno pin-out) on libsimavr. Not thread-safe: every call,
// and every simavr IRQ it raises, happens on the simulation thread.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

struct avr_t;
struct avr_irq_t;

namespace kivo::vboard {

enum class Drive { Released, High, Low };

struct PinState
{
    bool output = false;  // DDR bit
    bool pull_up = false; // input with PORT bit set
    bool level = false;   // what the pin carries now
    Drive drive = Drive::Released;
    int duty = -1; // 0..255 while a timer drives the pin in a PWM mode, else -1
};

class BoardSimulator
{
public:
    static constexpr int DIGITAL_PINS = 20; // D0..D13, A0..A5 as D14..D19
    static constexpr int ANALOG_PINS = 6;
    static constexpr uint32_t FREQUENCY = 16000000;

    BoardSimulator();
    ~BoardSimulator();
    BoardSimulator(const BoardSimulator&) = delete;
    BoardSimulator& operator=(const BoardSimulator&) = delete;

    // Reads an ELF or Intel HEX image. Returns an error text, or empty on success; the board
    // is reset and starts the new firmware.
    QString load_firmware(const QString& path);
    void reset();
    bool has_firmware() const { return has_firmware_; }
    QString firmware() const { return firmware_; }

    // How many times the firmware has started (loads and resets).
    int starts() const { return starts_; }
    // Simulated time since the firmware last started, in microseconds.
    uint64_t uptime_us() const { return (cycle() - start_cycle_) / (FREQUENCY / 1000000); }

    void set_drive(int pin, Drive drive);
    void set_analog(int channel, int value); // 0..1023 counts at 5 V reference

    // Runs `cycles` simulated cycles (fewer when the firmware stopped).
    void run(uint64_t cycles);
    uint64_t cycle() const;
    bool stopped() const; // crashed or done: nothing runs until load/reset

    // Bytes the firmware sent on UART0 since the last call.
    QByteArray take_uart_output();
    // Bytes for the firmware's UART0 RX; feeds at most `max` while its input has room and
    // returns how many were taken.
    int feed_uart_input(const char* data, int size, int max);

    std::array<PinState, DIGITAL_PINS> pins() const;
    std::array<int, ANALOG_PINS> analog_values() const { return analog_; }

private:
    static void on_uart_output(avr_irq_t* irq, uint32_t value, void* param);
    static void on_uart_xon(avr_irq_t* irq, uint32_t value, void* param);
    static void on_uart_xoff(avr_irq_t* irq, uint32_t value, void* param);
    void apply_drives();
    void quiet_uart();
    void quiet_level_interrupts();

    avr_t* avr_ = nullptr;
    bool has_firmware_ = false;
    int starts_ = 0;
    uint64_t start_cycle_ = 0;
    QString firmware_;
    QByteArray uart_out_;
    bool uart_xon_ = false;
    std::array<Drive, DIGITAL_PINS> drives_{};
    // What the ports were last told about outside drives (B, C, D).
    uint8_t external_mask_[3] = {};
    uint8_t external_value_[3] = {};
    bool external_valid_ = false;
    std::array<int, ANALOG_PINS> analog_{};
};

// "13", "D13", "A0" (= 14); absent when it names no pin of the Uno.
std::optional<int> parse_pin(const QString& text);
QString pin_name(int pin);

} // namespace kivo::vboard
