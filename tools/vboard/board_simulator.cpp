#include "tools/vboard/board_simulator.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

extern "C" {
#include <avr_adc.h>
#include <avr_extint.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_hex.h>
#include <sim_irq.h>
}

namespace kivo::vboard {

namespace {

struct PinAddress
{
    char port;
    int bit;
};

PinAddress pin_address(int pin)
{
    if (pin < 8)
        return {'D', pin};
    if (pin < 14)
        return {'B', pin - 8};
    return {'C', pin - 14};
}

// The I/O port behind an Uno pin as it is now, with the pin's bit in it.
struct PortBit
{
    PinAddress address;
    avr_ioport_state_t state;
    uint8_t mask;
};

std::optional<PortBit> port_bit(avr_t* avr, int pin)
{
    PortBit p{pin_address(pin), {}, 0};
    if (avr_ioctl(avr, AVR_IOCTL_IOPORT_GETSTATE(p.address.port), &p.state) != 0)
        return std::nullopt;
    p.mask = static_cast<uint8_t>(1u << p.address.bit);
    return p;
}

// A pin's timer compare output on the ATmega328P. Registers are data-space addresses.
struct CompareOutput
{
    int pin;
    uint16_t control_a; // TCCRnA: COM bits and WGM1:0
    uint16_t control_b; // TCCRnB: WGM3:2 (WGM2 alone on the 8-bit timers)
    uint16_t compare;   // OCRnx (low byte on timer 1)
    int com_shift;      // COMnA1:0 at bits 7:6, COMnB1:0 at bits 5:4
    bool wide;          // timer 1: 16 bits
    bool channel_b;
};

constexpr CompareOutput COMPARE_OUTPUTS[] = {
    {6, 0x44, 0x45, 0x47, 6, false, false},  // OC0A
    {5, 0x44, 0x45, 0x48, 4, false, true},   // OC0B
    {9, 0x80, 0x81, 0x88, 6, true, false},   // OC1A
    {10, 0x80, 0x81, 0x8A, 4, true, true},   // OC1B
    {11, 0xB0, 0xB1, 0xB3, 6, false, false}, // OC2A
    {3, 0xB0, 0xB1, 0xB4, 4, false, true},   // OC2B
};

uint16_t word_at(const avr_t* avr, uint16_t low)
{
    return static_cast<uint16_t>(avr->data[low] | (avr->data[low + 1] << 8));
}

// The duty (0..255) the compare output gives its pin, from the timer's mode and compare
// register, or -1 when the timer is not in a PWM mode on that pin (analogWrite of 0 or 255
// turns the compare output off and writes the pin instead).
int compare_duty(const avr_t* avr, const CompareOutput& o)
{
    const uint8_t a = avr->data[o.control_a];
    const uint8_t b = avr->data[o.control_b];
    const int com = (a >> o.com_shift) & 3;
    if (com < 2)
        return -1; // disconnected, or the toggle mode that only OCnA has
    int top = 0;
    if (!o.wide) {
        const int wgm = (a & 3) | ((b >> 1) & 4);
        switch (wgm) {
        case 1:
        case 3:
            top = 0xFF;
            break;
        case 5:
        case 7:
            if (!o.channel_b)
                return -1; // OCRA is the top: channel A only toggles
            top = avr->data[o.compare - 1];
            break;
        default:
            return -1;
        }
    } else {
        const int wgm = (a & 3) | ((b >> 1) & 0x0C);
        const uint16_t icr = word_at(avr, 0x86), ocra = word_at(avr, 0x88);
        switch (wgm) {
        case 1:
        case 5:
            top = 0xFF;
            break;
        case 2:
        case 6:
            top = 0x1FF;
            break;
        case 3:
        case 7:
            top = 0x3FF;
            break;
        case 8:
        case 10:
        case 14:
            top = icr;
            break;
        case 9:
        case 11:
        case 15:
            if (!o.channel_b)
                return -1;
            top = ocra;
            break;
        default:
            return -1;
        }
    }
    if (top <= 0)
        return -1;
    const int compare = o.wide ? word_at(avr, o.compare) : avr->data[o.compare];
    int duty = static_cast<int>((std::min(compare, top) * 255 + top / 2) / top);
    if (com == 3)
        duty = 255 - duty; // inverting
    return duty;
}

// simavr talks on stdout by default; our stdout carries the port line, so its messages go to
// stderr, errors only.
void log_to_stderr(avr_t*, const int level, const char* format, va_list ap)
{
    if (level > LOG_ERROR)
        return;
    std::vfprintf(stderr, format, ap);
}

} // namespace

std::optional<int> parse_pin(const QString& text)
{
    QString t = text.trimmed().toUpper();
    int offset = 0;
    if (t.startsWith(QLatin1Char('A'))) {
        offset = 14;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1Char('D'))) {
        t.remove(0, 1);
    }
    bool ok = false;
    const int n = t.toInt(&ok);
    if (!ok || n < 0)
        return std::nullopt;
    if (offset == 14 && n >= BoardSimulator::ANALOG_PINS)
        return std::nullopt;
    if (n + offset >= BoardSimulator::DIGITAL_PINS)
        return std::nullopt;
    return n + offset;
}

QString pin_name(int pin)
{
    return pin < 14 ? QStringLiteral("D%1").arg(pin) : QStringLiteral("A%1").arg(pin - 14);
}

BoardSimulator::BoardSimulator()
{
    avr_global_logger_set(log_to_stderr);
    avr_ = avr_make_mcu_by_name("atmega328p");
    if (!avr_)
        return;
    avr_init(avr_);
    avr_->frequency = FREQUENCY;
    avr_->vcc = avr_->avcc = avr_->aref = 5000;
    avr_->log = LOG_ERROR;
    quiet_uart();
    quiet_level_interrupts();
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            &BoardSimulator::on_uart_output, this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                            &BoardSimulator::on_uart_xon, this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            &BoardSimulator::on_uart_xoff, this);
    // Nothing runs until firmware is loaded.
    avr_->state = cpu_Stopped;
}

BoardSimulator::~BoardSimulator()
{
    if (avr_)
        avr_terminate(avr_);
}

void BoardSimulator::quiet_level_interrupts()
{
    // In its strict mode simavr re-checks a low INT0/INT1 pin (D2, D3) on every cycle while
    // the sense control is "low level", which is the reset default: a held input then costs
    // more than the whole firmware and the clock falls behind. Without it a low level still
    // raises the interrupt when the pin goes low, which is all that Arduino sketches use.
    for (uint8_t n = 0; n < 2; ++n)
        avr_extint_set_strict_lvl_trig(avr_, n, 0);
}

void BoardSimulator::quiet_uart()
{
    // No console echo of the UART, and no host sleeps while the firmware polls it: the pacing
    // of this program is the only clock.
    uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

QString BoardSimulator::load_firmware(const QString& path)
{
    if (!avr_)
        return QStringLiteral("simavr has no atmega328p core");
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("no such file: %1").arg(path);
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    elf_firmware_t fw;
    std::memset(&fw, 0, sizeof(fw));
    if (info.suffix().compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0) {
        uint32_t size = 0, start = 0;
        uint8_t* data = read_ihex_file(native.constData(), &size, &start);
        if (!data || size == 0)
            return QStringLiteral("not an Intel HEX image: %1").arg(path);
        fw.flash = data;
        fw.flashsize = size;
        fw.flashbase = start;
    } else if (elf_read_firmware(native.constData(), &fw) != 0 || !fw.flash) {
        return QStringLiteral("not an AVR ELF image: %1").arg(path);
    }
    if (fw.flashbase + fw.flashsize > avr_->flashend + 1)
        return QStringLiteral("image of %1 bytes does not fit the flash of %2 bytes")
            .arg(fw.flashsize)
            .arg(avr_->flashend + 1);
    std::memset(avr_->flash, 0xff, avr_->flashend + 1);
    avr_load_firmware(avr_, &fw);
    avr_->frequency = FREQUENCY;
    has_firmware_ = true;
    firmware_ = info.absoluteFilePath();
    reset();
    return {};
}

void BoardSimulator::reset()
{
    if (!avr_)
        return;
    avr_reset(avr_);
    if (has_firmware_)
        ++starts_;
    start_cycle_ = avr_->cycle;
    external_valid_ = false;
    quiet_uart();
    quiet_level_interrupts();
    uart_out_.clear();
    avr_->state = has_firmware_ ? cpu_Running : cpu_Stopped;
    for (int ch = 0; ch < ANALOG_PINS; ++ch)
        set_analog(ch, analog_[ch]);
    apply_drives();
}

void BoardSimulator::set_drive(int pin, Drive drive)
{
    if (pin < 0 || pin >= DIGITAL_PINS)
        return;
    drives_[pin] = drive;
    apply_drives();
}

void BoardSimulator::set_analog(int channel, int value)
{
    if (!avr_ || channel < 0 || channel >= ANALOG_PINS)
        return;
    value = std::clamp(value, 0, 1023);
    analog_[channel] = value;
    // simavr takes millivolts and converts with mv * 1023 / 5000, truncating: round up.
    const uint32_t mv = static_cast<uint32_t>((value * 5000 + 1022) / 1023);
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + channel), mv);
}

void BoardSimulator::apply_drives()
{
    if (!avr_)
        return;
    // Tell each port which of its inputs are driven from outside and to what level. Without
    // this simavr puts the pull-up level back on the pin at every write of the port register,
    // the pin flips twice per slice and the firmware sees (and acts on) a level nobody set.
    uint8_t mask_of[3] = {}, value_of[3] = {};
    for (int pin = 0; pin < DIGITAL_PINS; ++pin) {
        if (drives_[pin] == Drive::Released)
            continue;
        const PinAddress a = pin_address(pin);
        const int port = a.port == 'B' ? 0 : a.port == 'C' ? 1 : 2;
        mask_of[port] |= static_cast<uint8_t>(1u << a.bit);
        if (drives_[pin] == Drive::High)
            value_of[port] |= static_cast<uint8_t>(1u << a.bit);
    }
    const char names[3] = {'B', 'C', 'D'};
    for (int port = 0; port < 3; ++port) {
        if (external_valid_ && external_mask_[port] == mask_of[port] &&
            external_value_[port] == value_of[port])
            continue;
        avr_ioport_external_t external{};
        external.name = static_cast<unsigned long>(names[port]);
        external.mask = mask_of[port];
        external.value = value_of[port];
        avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(names[port]), &external);
        external_mask_[port] = mask_of[port];
        external_value_[port] = value_of[port];
    }
    external_valid_ = true;
    for (int pin = 0; pin < DIGITAL_PINS; ++pin) {
        const auto p = port_bit(avr_, pin);
        if (!p)
            continue;
        const PinAddress a = p->address;
        const avr_ioport_state_t& st = p->state;
        const uint8_t mask = p->mask;
        if (st.ddr & mask)
            continue; // the firmware drives an output itself
        // UART0 RX/TX belong to the UART while it is enabled.
        if (pin <= 1 && drives_[pin] == Drive::Released)
            continue;
        bool level = false;
        switch (drives_[pin]) {
        case Drive::High:
            level = true;
            break;
        case Drive::Low:
            level = false;
            break;
        case Drive::Released:
            level = (st.port & mask) != 0;
            break; // pull-up or floating low
        }
        if (((st.pin & mask) != 0) == level)
            continue;
        avr_irq_t* irq = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(a.port), a.bit);
        avr_raise_irq(irq, level ? 1 : 0);
        // The IRQ may be filtered when its last value equals the new one; the pin register is
        // what digitalRead sees, so make it right.
        if (const auto now = port_bit(avr_, pin); now && ((now->state.pin & mask) != 0) != level) {
            const avr_io_addr_t pin_register = static_cast<avr_io_addr_t>(a.port == 'B'   ? 0x23
                                                                          : a.port == 'C' ? 0x26
                                                                                          : 0x29);
            if (level)
                avr_->data[pin_register] |= mask;
            else
                avr_->data[pin_register] &= static_cast<uint8_t>(~mask);
        }
    }
}

void BoardSimulator::run(uint64_t cycles)
{
    if (!avr_ || stopped())
        return;
    const avr_cycle_count_t target = avr_->cycle + cycles;
    while (avr_->cycle < target) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed || state == cpu_Stopped)
            break;
    }
    apply_drives();
}

uint64_t BoardSimulator::cycle() const
{
    return avr_ ? avr_->cycle : 0;
}

bool BoardSimulator::stopped() const
{
    return !avr_ || !has_firmware_ || avr_->state == cpu_Done || avr_->state == cpu_Crashed ||
           avr_->state == cpu_Stopped;
}

QByteArray BoardSimulator::take_uart_output()
{
    QByteArray out;
    out.swap(uart_out_);
    return out;
}

int BoardSimulator::feed_uart_input(const char* data, int size, int max)
{
    if (!avr_ || stopped())
        return 0;
    avr_irq_t* input = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    int taken = 0;
    while (taken < size && taken < max && uart_xon_) {
        avr_raise_irq(input, static_cast<uint8_t>(data[taken]));
        ++taken;
    }
    return taken;
}

std::array<PinState, BoardSimulator::DIGITAL_PINS> BoardSimulator::pins() const
{
    std::array<PinState, DIGITAL_PINS> out{};
    if (!avr_)
        return out;
    for (int pin = 0; pin < DIGITAL_PINS; ++pin) {
        const auto bit = port_bit(avr_, pin);
        if (!bit)
            continue;
        const uint8_t mask = bit->mask;
        PinState& p = out[pin];
        p.output = (bit->state.ddr & mask) != 0;
        p.pull_up = !p.output && (bit->state.port & mask) != 0;
        p.level = p.output ? (bit->state.port & mask) != 0 : (bit->state.pin & mask) != 0;
        p.drive = drives_[pin];
    }
    for (const CompareOutput& o : COMPARE_OUTPUTS)
        if (out[o.pin].output)
            out[o.pin].duty = compare_duty(avr_, o);
    return out;
}

void BoardSimulator::on_uart_output(avr_irq_t*, uint32_t value, void* param)
{
    static_cast<BoardSimulator*>(param)->uart_out_.append(static_cast<char>(value & 0xff));
}

void BoardSimulator::on_uart_xon(avr_irq_t*, uint32_t, void* param)
{
    static_cast<BoardSimulator*>(param)->uart_xon_ = true;
}

void BoardSimulator::on_uart_xoff(avr_irq_t*, uint32_t, void* param)
{
    static_cast<BoardSimulator*>(param)->uart_xon_ = false;
}

} // namespace kivo::vboard
