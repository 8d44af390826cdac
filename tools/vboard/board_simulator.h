#pragma once

// One simulated board on libsimavr: an ATmega328P with the Uno's pin-out (Uno, Nano) or an
// ATmega2560 with the Mega's. Not thread-safe: every call,
// and every simavr IRQ it raises, happens on the simulation thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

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

struct PinAddress
{
    char port;
    int bit;
};

// A timer compare output driving a pin. Registers are data-space addresses.
struct CompareOutput
{
    int pin;
    uint16_t control_a; // TCCRnA: COM bits and WGM1:0
    uint16_t control_b; // TCCRnB: WGM3:2 (WGM2 alone on the 8-bit timers)
    uint16_t compare;   // OCRnx (low byte on 16-bit timers)
    uint16_t top_a;     // OCRnA, the top in some modes
    uint16_t icr;       // ICRn on 16-bit timers, 0 on 8-bit ones
    int com_shift;      // COMnA at bits 7:6, COMnB at 5:4, COMnC at 3:2
    bool channel_a;
};

// The pin-out of a board: digital pin n is pins[n]; A0 is pin analog_first.
struct BoardModel
{
    const char* board; // "uno"
    const char* mcu;   // simavr's core name
    std::vector<PinAddress> pins;
    int analog_first = 0;
    int analog_count = 0;
    int external_interrupts = 0;
    std::vector<CompareOutput> compare_outputs;

    // The model of "uno", "nano" or "mega"; null for another board.
    static const BoardModel* find(const QString& board);
    // "13", "D13", "A0" (= analog_first); absent when it names no pin of this board.
    std::optional<int> parse_pin(const QString& text) const;
    QString pin_name(int pin) const;
    int digital_pins() const { return static_cast<int>(pins.size()); }
};

class BoardSimulator
{
public:
    static constexpr uint32_t FREQUENCY = 16000000;

    explicit BoardSimulator(const BoardModel& model);
    const BoardModel& model() const { return model_; }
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

    // UARTs of the MCU: 1 (UART0) on the ATmega328P, 4 (UART0–3) on the ATmega2560.
    int uart_count() const { return uart_count_; }
    // Bytes the firmware sent on a UART since the last call.
    QByteArray take_uart_output(int uart = 0);
    // Bytes for the firmware's UART RX; feeds at most `max` while its input has room and
    // returns how many were taken.
    int feed_uart_input(const char* data, int size, int max, int uart = 0);

    std::vector<PinState> pins() const;
    std::vector<int> analog_values() const { return analog_; }

    // The EEPROM. It keeps its bytes across resets and loads, as a real board's does;
    // set_eeprom takes at most eeprom_size() bytes and leaves the rest as it was.
    int eeprom_size() const;
    QByteArray eeprom() const;
    void set_eeprom(const QByteArray& bytes);
    // Erase/write cycles per cell started by the firmware since this simulator was made,
    // and whether any was started since the last take_eeprom_dirty().
    const std::vector<uint32_t>& eeprom_writes() const { return eeprom_writes_; }
    bool take_eeprom_dirty();
    // The supply fails now: a cell whose write is still under way (3.4 ms on the AVR)
    // keeps a random value, then the board starts again as after power-on. Returns that
    // cell's address, or -1 when no write was under way.
    int power_cut();

private:
    static void on_uart_output(avr_irq_t* irq, uint32_t value, void* param);
    static void on_uart_xon(avr_irq_t* irq, uint32_t value, void* param);
    static void on_uart_xoff(avr_irq_t* irq, uint32_t value, void* param);
    static void on_eecr_write(avr_t* avr, uint16_t addr, uint8_t value, void* param);
    void apply_drives();
    void quiet_uart();
    void quiet_level_interrupts();

    const BoardModel& model_;
    avr_t* avr_ = nullptr;
    bool has_firmware_ = false;
    int starts_ = 0;
    uint64_t start_cycle_ = 0;
    QString firmware_;
    static constexpr int MAX_UARTS = 4;
    struct UartHook
    {
        BoardSimulator* self = nullptr;
        int index = 0;
    };
    int uart_count_ = 1;
    UartHook uart_hooks_[MAX_UARTS];
    QByteArray uart_out_[MAX_UARTS];
    bool uart_xon_[MAX_UARTS] = {};
    std::vector<Drive> drives_;
    // The ports of the pin-out, and what each was last told about outside drives.
    std::vector<char> ports_;
    std::vector<uint8_t> external_mask_;
    std::vector<uint8_t> external_value_;
    bool external_valid_ = false;
    std::vector<int> analog_;
    std::vector<uint32_t> eeprom_writes_;
    bool eeprom_dirty_ = false;
    int eeprom_busy_address_ = -1;   // the cell of the last write started
    uint64_t eeprom_busy_until_ = 0; // cycle at which that write is done
};

} // namespace kivo::vboard
