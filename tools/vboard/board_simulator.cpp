#include "tools/vboard/board_simulator.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

extern "C" {
#include <avr_adc.h>
#include <avr_eeprom.h>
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

constexpr uint16_t EECR_ADDRESS = 0x3F;
constexpr uint16_t EEARL_ADDRESS = 0x41;
constexpr uint16_t EEARH_ADDRESS = 0x42;
constexpr uint8_t EECR_EEPE = 1 << 1;
constexpr uint8_t EECR_EEMPE = 1 << 2;
constexpr uint64_t EEPROM_WRITE_US = 3400;

// The I/O port behind a pin as it is now, with the pin's bit in it.
struct PortBit
{
    PinAddress address;
    avr_ioport_state_t state;
    uint8_t mask;
};

std::optional<PortBit> port_bit(avr_t* avr, const BoardModel& model, int pin)
{
    PortBit p{model.pins[static_cast<size_t>(pin)], {}, 0};
    if (avr_ioctl(avr, AVR_IOCTL_IOPORT_GETSTATE(p.address.port), &p.state) != 0)
        return std::nullopt;
    p.mask = static_cast<uint8_t>(1u << p.address.bit);
    return p;
}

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
    if (o.icr == 0) {
        const int wgm = (a & 3) | ((b >> 1) & 4);
        switch (wgm) {
        case 1:
        case 3:
            top = 0xFF;
            break;
        case 5:
        case 7:
            if (o.channel_a)
                return -1; // OCRA is the top: channel A only toggles
            top = avr->data[o.top_a];
            break;
        default:
            return -1;
        }
    } else {
        const int wgm = (a & 3) | ((b >> 1) & 0x0C);
        const uint16_t icr = word_at(avr, o.icr), ocra = word_at(avr, o.top_a);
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
            if (o.channel_a)
                return -1;
            top = ocra;
            break;
        default:
            return -1;
        }
    }
    if (top <= 0)
        return -1;
    const int compare = o.icr != 0 ? word_at(avr, o.compare) : avr->data[o.compare];
    int duty = static_cast<int>((std::min(compare, top) * 255 + top / 2) / top);
    if (com == 3)
        duty = 255 - duty; // inverting
    return duty;
}

// The PINx register of a port, in data space.
uint16_t pin_register(char port)
{
    switch (port) {
    case 'A':
        return 0x20;
    case 'B':
        return 0x23;
    case 'C':
        return 0x26;
    case 'D':
        return 0x29;
    case 'E':
        return 0x2C;
    case 'F':
        return 0x2F;
    case 'G':
        return 0x32;
    case 'H':
        return 0x100;
    case 'J':
        return 0x103;
    case 'K':
        return 0x106;
    case 'L':
        return 0x109;
    default:
        return 0;
    }
}

std::vector<PinAddress> port_run(char port, std::initializer_list<int> bits)
{
    std::vector<PinAddress> out;
    for (int b : bits)
        out.push_back({port, b});
    return out;
}

BoardModel uno_model(const char* name)
{
    BoardModel m;
    m.board = name;
    m.mcu = "atmega328p";
    for (int pin = 0; pin < 20; ++pin)
        m.pins.push_back(pin < 8    ? PinAddress{'D', pin}
                         : pin < 14 ? PinAddress{'B', pin - 8}
                                    : PinAddress{'C', pin - 14});
    m.analog_first = 14;
    m.analog_count = 6;
    m.external_interrupts = 2;
    m.compare_outputs = {
        {6, 0x44, 0x45, 0x47, 0x47, 0, 6, true},      // OC0A
        {5, 0x44, 0x45, 0x48, 0x47, 0, 4, false},     // OC0B
        {9, 0x80, 0x81, 0x88, 0x88, 0x86, 6, true},   // OC1A
        {10, 0x80, 0x81, 0x8A, 0x88, 0x86, 4, false}, // OC1B
        {11, 0xB0, 0xB1, 0xB3, 0xB3, 0, 6, true},     // OC2A
        {3, 0xB0, 0xB1, 0xB4, 0xB3, 0, 4, false},     // OC2B
    };
    return m;
}

BoardModel mega_model()
{
    BoardModel m;
    m.board = "mega";
    m.mcu = "atmega2560";
    // D0..D53 as the Mega 2560's header numbers them, then A0..A15 (D54..D69).
    const std::vector<PinAddress> digital = {
        {'E', 0}, {'E', 1}, {'E', 4}, {'E', 5}, {'G', 5}, {'E', 3}, {'H', 3}, {'H', 4}, {'H', 5},
        {'H', 6}, {'B', 4}, {'B', 5}, {'B', 6}, {'B', 7}, {'J', 1}, {'J', 0}, {'H', 1}, {'H', 0},
        {'D', 3}, {'D', 2}, {'D', 1}, {'D', 0}, {'A', 0}, {'A', 1}, {'A', 2}, {'A', 3}, {'A', 4},
        {'A', 5}, {'A', 6}, {'A', 7}, {'C', 7}, {'C', 6}, {'C', 5}, {'C', 4}, {'C', 3}, {'C', 2},
        {'C', 1}, {'C', 0}, {'D', 7}, {'G', 2}, {'G', 1}, {'G', 0}, {'L', 7}, {'L', 6}, {'L', 5},
        {'L', 4}, {'L', 3}, {'L', 2}, {'L', 1}, {'L', 0}, {'B', 3}, {'B', 2}, {'B', 1}, {'B', 0}};
    m.pins = digital;
    for (const PinAddress& a : port_run('F', {0, 1, 2, 3, 4, 5, 6, 7}))
        m.pins.push_back(a);
    for (const PinAddress& a : port_run('K', {0, 1, 2, 3, 4, 5, 6, 7}))
        m.pins.push_back(a);
    m.analog_first = 54;
    m.analog_count = 16;
    m.external_interrupts = 8;
    m.compare_outputs = {
        {13, 0x44, 0x45, 0x47, 0x47, 0, 6, true},          // OC0A
        {4, 0x44, 0x45, 0x48, 0x47, 0, 4, false},          // OC0B
        {11, 0x80, 0x81, 0x88, 0x88, 0x86, 6, true},       // OC1A
        {12, 0x80, 0x81, 0x8A, 0x88, 0x86, 4, false},      // OC1B
        {10, 0xB0, 0xB1, 0xB3, 0xB3, 0, 6, true},          // OC2A
        {9, 0xB0, 0xB1, 0xB4, 0xB3, 0, 4, false},          // OC2B
        {5, 0x90, 0x91, 0x98, 0x98, 0x96, 6, true},        // OC3A
        {2, 0x90, 0x91, 0x9A, 0x98, 0x96, 4, false},       // OC3B
        {3, 0x90, 0x91, 0x9C, 0x98, 0x96, 2, false},       // OC3C
        {6, 0xA0, 0xA1, 0xA8, 0xA8, 0xA6, 6, true},        // OC4A
        {7, 0xA0, 0xA1, 0xAA, 0xA8, 0xA6, 4, false},       // OC4B
        {8, 0xA0, 0xA1, 0xAC, 0xA8, 0xA6, 2, false},       // OC4C
        {46, 0x120, 0x121, 0x128, 0x128, 0x126, 6, true},  // OC5A
        {45, 0x120, 0x121, 0x12A, 0x128, 0x126, 4, false}, // OC5B
        {44, 0x120, 0x121, 0x12C, 0x128, 0x126, 2, false}, // OC5C
    };
    return m;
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

const BoardModel* BoardModel::find(const QString& board)
{
    static const BoardModel uno = uno_model("uno");
    static const BoardModel nano = uno_model("nano");
    static const BoardModel mega = mega_model();
    if (board == QLatin1String("uno"))
        return &uno;
    if (board == QLatin1String("nano"))
        return &nano;
    if (board == QLatin1String("mega"))
        return &mega;
    return nullptr;
}

std::optional<int> BoardModel::parse_pin(const QString& text) const
{
    QString t = text.trimmed().toUpper();
    bool analog = false;
    if (t.startsWith(QLatin1Char('A'))) {
        analog = true;
        t.remove(0, 1);
    } else if (t.startsWith(QLatin1Char('D'))) {
        t.remove(0, 1);
    }
    bool ok = false;
    const int n = t.toInt(&ok);
    if (!ok || n < 0)
        return std::nullopt;
    if (analog)
        return n < analog_count ? std::optional<int>(analog_first + n) : std::nullopt;
    if (n >= digital_pins())
        return std::nullopt;
    return n;
}

QString BoardModel::pin_name(int pin) const
{
    return pin < analog_first ? QStringLiteral("D%1").arg(pin)
                              : QStringLiteral("A%1").arg(pin - analog_first);
}

BoardSimulator::BoardSimulator(const BoardModel& model)
    : model_(model), drives_(model.pins.size(), Drive::Released),
      analog_(static_cast<size_t>(model.analog_count), 0)
{
    for (const PinAddress& a : model_.pins)
        if (std::find(ports_.begin(), ports_.end(), a.port) == ports_.end())
            ports_.push_back(a.port);
    external_mask_.assign(ports_.size(), 0);
    external_value_.assign(ports_.size(), 0);
    avr_global_logger_set(log_to_stderr);
    avr_ = avr_make_mcu_by_name(model_.mcu);
    if (!avr_)
        return;
    avr_init(avr_);
    avr_->frequency = FREQUENCY;
    avr_->vcc = avr_->avcc = avr_->aref = 5000;
    avr_->log = LOG_ERROR;
    // The ATmega2560 has UART1–3 besides UART0 (the Mega's Serial1–3).
    uart_count_ = std::strcmp(model_.mcu, "atmega2560") == 0 ? 4 : 1;
    quiet_uart();
    quiet_level_interrupts();
    for (int u = 0; u < uart_count_; ++u) {
        const char name = static_cast<char>('0' + u);
        UartHook* hook = &uart_hooks_[u];
        hook->self = this;
        hook->index = u;
        avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(name), UART_IRQ_OUTPUT),
                                &BoardSimulator::on_uart_output, hook);
        avr_irq_register_notify(
            avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(name), UART_IRQ_OUT_XON),
            &BoardSimulator::on_uart_xon, hook);
        avr_irq_register_notify(
            avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(name), UART_IRQ_OUT_XOFF),
            &BoardSimulator::on_uart_xoff, hook);
    }
    // EECR, EEDR, EEARL, EEARH sit at the same data addresses on the ATmega328P and 2560.
    avr_register_io_write(avr_, EECR_ADDRESS, &BoardSimulator::on_eecr_write, this);
    eeprom_writes_.assign(static_cast<size_t>(eeprom_size()), 0);
    // Nothing runs until firmware is loaded.
    avr_->state = cpu_Stopped;
}

void BoardSimulator::on_eecr_write(avr_t* avr, uint16_t, uint8_t value, void* param)
{
    // simavr's own EEPROM handler does the write; this one only counts it. A write starts
    // when EEPE is set while EEMPE still is (sbi EECR,EEPE right after sbi EECR,EEMPE).
    auto* self = static_cast<BoardSimulator*>(param);
    if (!(value & EECR_EEPE) || !(value & EECR_EEMPE))
        return;
    const int address =
        (avr->data[EEARL_ADDRESS] | (avr->data[EEARH_ADDRESS] << 8)) & (self->eeprom_size() - 1);
    if (address < 0 || address >= static_cast<int>(self->eeprom_writes_.size()))
        return;
    ++self->eeprom_writes_[static_cast<size_t>(address)];
    self->eeprom_dirty_ = true;
    self->eeprom_busy_address_ = address;
    self->eeprom_busy_until_ = avr->cycle + EEPROM_WRITE_US * (FREQUENCY / 1000000);
}

int BoardSimulator::eeprom_size() const
{
    return avr_ ? static_cast<int>(avr_->e2end + 1) : 0;
}

QByteArray BoardSimulator::eeprom() const
{
    QByteArray out(eeprom_size(), '\xFF');
    if (!avr_ || out.isEmpty())
        return out;
    avr_eeprom_desc_t d{reinterpret_cast<uint8_t*>(out.data()), 0,
                        static_cast<uint32_t>(out.size())};
    avr_ioctl(avr_, AVR_IOCTL_EEPROM_GET, &d);
    if (d.ee && d.ee != reinterpret_cast<uint8_t*>(out.data()))
        std::memcpy(out.data(), d.ee, static_cast<size_t>(out.size()));
    return out;
}

void BoardSimulator::set_eeprom(const QByteArray& bytes)
{
    if (!avr_)
        return;
    QByteArray copy = bytes.left(eeprom_size());
    if (copy.isEmpty())
        return;
    avr_eeprom_desc_t d{reinterpret_cast<uint8_t*>(copy.data()), 0,
                        static_cast<uint32_t>(copy.size())};
    avr_ioctl(avr_, AVR_IOCTL_EEPROM_SET, &d);
}

bool BoardSimulator::take_eeprom_dirty()
{
    return std::exchange(eeprom_dirty_, false);
}

int BoardSimulator::power_cut()
{
    if (!avr_)
        return -1;
    int cut = -1;
    if (eeprom_busy_address_ >= 0 && avr_->cycle < eeprom_busy_until_) {
        cut = eeprom_busy_address_;
        QByteArray bytes = eeprom();
        bytes[cut] = static_cast<char>(QRandomGenerator::global()->bounded(256));
        set_eeprom(bytes);
        eeprom_dirty_ = true;
    }
    eeprom_busy_address_ = -1;
    reset();
    return cut;
}

BoardSimulator::~BoardSimulator()
{
    if (avr_)
        avr_terminate(avr_);
}

void BoardSimulator::quiet_level_interrupts()
{
    // In its strict mode simavr re-checks a low INTn pin (D2, D3 on an Uno) on every cycle while
    // the sense control is "low level", which is the reset default: a held input then costs
    // more than the whole firmware and the clock falls behind. Without it a low level still
    // raises the interrupt when the pin goes low, which is all that Arduino sketches use.
    for (int n = 0; n < model_.external_interrupts; ++n)
        avr_extint_set_strict_lvl_trig(avr_, static_cast<uint8_t>(n), 0);
}

void BoardSimulator::quiet_uart()
{
    // No console echo of the UART, and no host sleeps while the firmware polls it: the pacing
    // of this program is the only clock.
    for (int u = 0; u < uart_count_; ++u) {
        const char name = static_cast<char>('0' + u);
        uint32_t flags = 0;
        avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS(name), &flags);
        flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
        avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS(name), &flags);
    }
}

QString BoardSimulator::load_firmware(const QString& path)
{
    if (!avr_)
        return QStringLiteral("simavr has no %1 core").arg(QString::fromLatin1(model_.mcu));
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
    // An upload writes the flash only: the EEPROM keeps what the earlier sketch left there.
    const QByteArray kept = eeprom();
    std::free(fw.eeprom);
    fw.eeprom = nullptr;
    fw.eesize = 0;
    avr_load_firmware(avr_, &fw);
    set_eeprom(kept);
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
    const QByteArray kept = eeprom();
    avr_reset(avr_);
    set_eeprom(kept);
    if (has_firmware_)
        ++starts_;
    start_cycle_ = avr_->cycle;
    external_valid_ = false;
    quiet_uart();
    quiet_level_interrupts();
    for (QByteArray& out : uart_out_)
        out.clear();
    avr_->state = has_firmware_ ? cpu_Running : cpu_Stopped;
    for (int ch = 0; ch < model_.analog_count; ++ch)
        set_analog(ch, analog_[static_cast<size_t>(ch)]);
    apply_drives();
}

void BoardSimulator::set_drive(int pin, Drive drive)
{
    if (pin < 0 || pin >= model_.digital_pins())
        return;
    drives_[static_cast<size_t>(pin)] = drive;
    apply_drives();
}

void BoardSimulator::set_analog(int channel, int value)
{
    if (!avr_ || channel < 0 || channel >= model_.analog_count)
        return;
    value = std::clamp(value, 0, 1023);
    analog_[static_cast<size_t>(channel)] = value;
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
    std::vector<uint8_t> mask_of(ports_.size(), 0), value_of(ports_.size(), 0);
    const int count = model_.digital_pins();
    for (int pin = 0; pin < count; ++pin) {
        const Drive d = drives_[static_cast<size_t>(pin)];
        if (d == Drive::Released)
            continue;
        const PinAddress a = model_.pins[static_cast<size_t>(pin)];
        const size_t port =
            static_cast<size_t>(std::find(ports_.begin(), ports_.end(), a.port) - ports_.begin());
        mask_of[port] |= static_cast<uint8_t>(1u << a.bit);
        if (d == Drive::High)
            value_of[port] |= static_cast<uint8_t>(1u << a.bit);
    }
    for (size_t port = 0; port < ports_.size(); ++port) {
        if (external_valid_ && external_mask_[port] == mask_of[port] &&
            external_value_[port] == value_of[port])
            continue;
        avr_ioport_external_t external{};
        external.name = static_cast<unsigned long>(ports_[port]);
        external.mask = mask_of[port];
        external.value = value_of[port];
        avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(ports_[port]), &external);
        external_mask_[port] = mask_of[port];
        external_value_[port] = value_of[port];
    }
    external_valid_ = true;
    for (int pin = 0; pin < count; ++pin) {
        const Drive drive = drives_[static_cast<size_t>(pin)];
        const auto p = port_bit(avr_, model_, pin);
        if (!p)
            continue;
        const PinAddress a = p->address;
        const avr_ioport_state_t& st = p->state;
        const uint8_t mask = p->mask;
        if (st.ddr & mask)
            continue; // the firmware drives an output itself
        // UART RX/TX belong to the UART while it is enabled: UART0 on 0–1, and the Mega's
        // UART1–3 on 14–19.
        if (drive == Drive::Released && (pin <= 1 || (uart_count_ > 1 && pin >= 14 && pin <= 19)))
            continue;
        bool level = false;
        switch (drive) {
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
        if (const auto now = port_bit(avr_, model_, pin);
            now && ((now->state.pin & mask) != 0) != level) {
            const uint16_t reg = pin_register(a.port);
            if (level)
                avr_->data[reg] |= mask;
            else
                avr_->data[reg] &= static_cast<uint8_t>(~mask);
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

QByteArray BoardSimulator::take_uart_output(int uart)
{
    QByteArray out;
    if (uart >= 0 && uart < uart_count_)
        out.swap(uart_out_[uart]);
    return out;
}

int BoardSimulator::feed_uart_input(const char* data, int size, int max, int uart)
{
    if (!avr_ || stopped() || uart < 0 || uart >= uart_count_)
        return 0;
    avr_irq_t* input = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ(static_cast<char>('0' + uart)),
                                     UART_IRQ_INPUT);
    int taken = 0;
    while (taken < size && taken < max && uart_xon_[uart]) {
        avr_raise_irq(input, static_cast<uint8_t>(data[taken]));
        ++taken;
    }
    return taken;
}

std::vector<PinState> BoardSimulator::pins() const
{
    std::vector<PinState> out(model_.pins.size());
    if (!avr_)
        return out;
    for (int pin = 0; pin < model_.digital_pins(); ++pin) {
        const auto bit = port_bit(avr_, model_, pin);
        if (!bit)
            continue;
        const uint8_t mask = bit->mask;
        PinState& p = out[static_cast<size_t>(pin)];
        p.output = (bit->state.ddr & mask) != 0;
        p.pull_up = !p.output && (bit->state.port & mask) != 0;
        p.level = p.output ? (bit->state.port & mask) != 0 : (bit->state.pin & mask) != 0;
        p.drive = drives_[static_cast<size_t>(pin)];
    }
    for (const CompareOutput& o : model_.compare_outputs)
        if (out[static_cast<size_t>(o.pin)].output)
            out[static_cast<size_t>(o.pin)].duty = compare_duty(avr_, o);
    return out;
}

void BoardSimulator::on_uart_output(avr_irq_t*, uint32_t value, void* param)
{
    const auto* hook = static_cast<UartHook*>(param);
    hook->self->uart_out_[hook->index].append(static_cast<char>(value & 0xff));
}

void BoardSimulator::on_uart_xon(avr_irq_t*, uint32_t, void* param)
{
    const auto* hook = static_cast<UartHook*>(param);
    hook->self->uart_xon_[hook->index] = true;
}

void BoardSimulator::on_uart_xoff(avr_irq_t*, uint32_t, void* param)
{
    const auto* hook = static_cast<UartHook*>(param);
    hook->self->uart_xon_[hook->index] = false;
}

} // namespace kivo::vboard
