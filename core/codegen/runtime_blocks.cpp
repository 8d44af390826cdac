#include "core/codegen/runtime_blocks.h"

#include "core/model/json.h"

#include <algorithm>

namespace kivo {

namespace {

// Each structure is one line of the sketch. Elapsed times are unsigned 32-bit differences,
// so they stay right across the wrap of millis(). ET saturates instead of wrapping after
// about 49.7 days of uninterrupted timing: a TON output then stays on and a TOF output
// stays off until the input changes.
//
// The flags are one-bit members at the start of each structure, so they share its first
// byte (allocated from the lowest bit up, in declaration order, by the compilers of every
// board we build for); the bridge reads the diagnostic ones there by bit number (see
// runtime_flag_bit). Bit fields cannot be initialised in their declaration before C++20,
// so a constexpr constructor does it and global objects stay constant-initialised.
const char* const TON_TEXT =
    "struct KIVO_TON { bool IN:1; bool Q:1; bool EN:1; bool TT:1; bool DN:1; bool last:1; "
    "uint32_t ET; uint32_t PT; unsigned long t0; "
    "constexpr KIVO_TON() : IN(false), Q(false), EN(false), TT(false), DN(false), last(false), "
    "ET(0), PT(0), t0(0) {} "
    "void update(bool in,unsigned long pt){ IN=in; EN=in; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(in&&!last){ t0=now; ET=0; } "
    "if(!in){ Q=false; DN=false; TT=false; ET=0; t0=now; } "
    "else { uint32_t e=(uint32_t)(now-t0); if(ET==0xFFFFFFFFUL||e<ET) e=0xFFFFFFFFUL; ET=e; "
    "Q=(ET>=PT); DN=Q; TT=!Q; } "
    "last=in; } };";

const char* const TOF_TEXT =
    "struct KIVO_TOF { bool IN:1; bool Q:1; bool EN:1; bool TT:1; bool DN:1; bool last:1; "
    "bool seen:1; uint32_t ET; uint32_t PT; unsigned long t0; "
    "constexpr KIVO_TOF() : IN(false), Q(false), EN(false), TT(false), DN(false), last(false), "
    "seen(false), ET(0), PT(0), t0(0) {} "
    "void update(bool in,unsigned long pt){ IN=in; EN=true; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(in){ seen=true; Q=true; DN=true; TT=false; ET=0; t0=now; } "
    "else if(seen){ if(last){ t0=now; ET=0; } "
    "uint32_t e=(uint32_t)(now-t0); if(ET==0xFFFFFFFFUL||e<ET) e=0xFFFFFFFFUL; ET=e; "
    "Q=(ET<PT); DN=Q; TT=Q; } "
    "last=in; } };";

const char* const TP_TEXT =
    "struct KIVO_TP { bool IN:1; bool Q:1; bool EN:1; bool TT:1; bool DN:1; bool last:1; "
    "uint32_t ET; uint32_t PT; unsigned long t0; "
    "constexpr KIVO_TP() : IN(false), Q(false), EN(false), TT(false), DN(false), last(false), "
    "ET(0), PT(0), t0(0) {} "
    "void update(bool in,unsigned long pt){ IN=in; EN=true; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(in&&!last){ Q=true; ET=0; t0=now; } "
    "if(Q){ ET=(uint32_t)(now-t0); if(ET>=PT) Q=false; } else { ET=0; } "
    "DN=Q; TT=Q; last=in; } };";

// The same timers as IEC 61131-3 defines them: ET stops at PT (TON while IN stays on, TOF
// while it stays off), and a TP pulse is not started again by a rising edge while it runs;
// after the pulse ET holds PT until IN goes off. Projects with iec_timers get these.
const char* const TON_IEC_TEXT =
    "struct KIVO_TON { bool IN:1; bool Q:1; bool EN:1; bool TT:1; bool DN:1; bool last:1; "
    "uint32_t ET; uint32_t PT; unsigned long t0; "
    "constexpr KIVO_TON() : IN(false), Q(false), EN(false), TT(false), DN(false), last(false), "
    "ET(0), PT(0), t0(0) {} "
    "void update(bool in,unsigned long pt){ IN=in; EN=in; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(in&&!last){ t0=now; ET=0; } "
    "if(!in){ Q=false; DN=false; TT=false; ET=0; t0=now; } "
    "else { if(ET<PT){ uint32_t e=(uint32_t)(now-t0); ET=e<PT?e:PT; } else ET=PT; "
    "Q=(ET>=PT); DN=Q; TT=!Q; } "
    "last=in; } };";

const char* const TOF_IEC_TEXT =
    "struct KIVO_TOF { bool IN:1; bool Q:1; bool EN:1; bool TT:1; bool DN:1; bool last:1; "
    "bool seen:1; uint32_t ET; uint32_t PT; unsigned long t0; "
    "constexpr KIVO_TOF() : IN(false), Q(false), EN(false), TT(false), DN(false), last(false), "
    "seen(false), ET(0), PT(0), t0(0) {} "
    "void update(bool in,unsigned long pt){ IN=in; EN=true; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(in){ seen=true; Q=true; DN=true; TT=false; ET=0; t0=now; } "
    "else if(seen){ if(last){ t0=now; ET=0; } "
    "if(ET<PT){ uint32_t e=(uint32_t)(now-t0); ET=e<PT?e:PT; } else ET=PT; "
    "Q=(ET<PT); DN=Q; TT=Q; } "
    "last=in; } };";

const char* const TP_IEC_TEXT =
    "struct KIVO_TP { bool IN:1; bool Q:1; bool EN:1; bool TT:1; bool DN:1; bool last:1; "
    "uint32_t ET; uint32_t PT; unsigned long t0; "
    "constexpr KIVO_TP() : IN(false), Q(false), EN(false), TT(false), DN(false), last(false), "
    "ET(0), PT(0), t0(0) {} "
    "void update(bool in,unsigned long pt){ IN=in; EN=true; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(!Q&&in&&!last){ Q=true; ET=0; t0=now; } "
    "if(Q){ uint32_t e=(uint32_t)(now-t0); if(e>=PT){ Q=false; ET=PT; } else ET=e; } "
    "else if(!in){ ET=0; } "
    "DN=Q; TT=Q; last=in; } };";

// The retentive on-delay timer: ET adds up the time IN is on and holds while it is off, up to
// PT; reset (or ET written to 0) starts it again. It adds the time since its last call, so an
// ET restored after a power cut goes on from there.
const char* const RTO_TEXT =
    "struct KIVO_RTO { bool IN:1; bool Q:1; bool EN:1; bool TT:1; bool DN:1; bool last:1; "
    "uint32_t ET; uint32_t PT; unsigned long t0; "
    "constexpr KIVO_RTO() : IN(false), Q(false), EN(false), TT(false), DN(false), last(false), "
    "ET(0), PT(0), t0(0) {} "
    "void update(bool in,unsigned long pt,bool reset){ IN=in; EN=in; PT=(uint32_t)pt; "
    "unsigned long now=millis(); "
    "if(reset) ET=0; "
    "else if(in&&last&&ET<PT){ uint32_t d=(uint32_t)(now-t0); ET=(PT-ET>d)?ET+d:PT; } "
    "if(ET>PT) ET=PT; t0=now; last=in&&!reset; "
    "Q=(ET>=PT); DN=Q; TT=in&&!reset&&!Q; } };";

// CV saturates at the int32_t limits rather than overflowing.
const char* const COUNTER_TEXT =
    "struct KIVO_COUNTER { bool Q:1; bool DN:1; bool last:1; int32_t CV; int32_t PV; "
    "constexpr KIVO_COUNTER() : Q(false), DN(false), last(false), CV(0), PV(0) {} "
    "void up(bool in,bool reset,int32_t pv){ PV=pv; "
    "if(reset){ CV=0; Q=false; } "
    "else if(in&&!last){ if(CV!=(int32_t)0x7FFFFFFFL) CV=CV+1; Q=(CV>=pv); } "
    "DN=Q; last=in; } "
    "void down(bool in,bool load,int32_t pv){ PV=pv; "
    "if(load){ CV=pv; Q=(CV<=0); } "
    "else if(in&&!last){ if(CV!=(int32_t)(-0x7FFFFFFFL-1)) CV=CV-1; Q=(CV<=0); } "
    "DN=Q; last=in; } };";

const char* const EDGE_TEXT = "struct KIVO_EDGE { bool last:1; bool Q:1; "
                              "constexpr KIVO_EDGE() : last(false), Q(false) {} "
                              "bool rising(bool in){ Q=in&&!last; last=in; return Q; } "
                              "bool falling(bool in){ Q=!in&&last; last=in; return Q; } };";

} // namespace

QStringList sorted_instance_names(const QStringList& names)
{
    QStringList out = names;
    std::sort(out.begin(), out.end(), code_point_less);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int runtime_flag_bit(RuntimeFamily family, const QString& member)
{
    static const char* const timer_flags[] = {"IN", "Q", "EN", "TT", "DN"};
    static const char* const counter_flags[] = {"Q", "DN"};
    static const char* const edge_flags[] = {"", "Q"}; // bit 0 is internal
    const char* const* flags = family == RuntimeFamily::Timer     ? timer_flags
                               : family == RuntimeFamily::Counter ? counter_flags
                                                                  : edge_flags;
    const int n = family == RuntimeFamily::Timer ? 5 : 2;
    for (int bit = 0; bit < n; ++bit)
        if (member == QLatin1String(flags[bit]))
            return bit;
    return -1;
}

QStringList timer_instance_names(const RuntimeInstances& instances)
{
    return sorted_instance_names(instances.on_delay + instances.off_delay + instances.pulse +
                                 instances.retentive_on_delay);
}

RuntimeClasses runtime_classes(const RuntimeInstances& instances, bool iec_timers)
{
    struct Kind
    {
        const QStringList& names;
        const char* type;
        const char* text;
    };
    const Kind kinds[] = {
        {instances.on_delay, "KIVO_TON", iec_timers ? TON_IEC_TEXT : TON_TEXT},
        {instances.off_delay, "KIVO_TOF", iec_timers ? TOF_IEC_TEXT : TOF_TEXT},
        {instances.pulse, "KIVO_TP", iec_timers ? TP_IEC_TEXT : TP_TEXT},
        {instances.retentive_on_delay, "KIVO_RTO", RTO_TEXT},
        {instances.counters, "KIVO_COUNTER", COUNTER_TEXT},
        {instances.edges, "KIVO_EDGE", EDGE_TEXT},
    };
    QStringList definitions;
    QStringList declarations;
    for (const Kind& kind : kinds) {
        if (kind.names.isEmpty())
            continue;
        definitions << QString::fromLatin1(kind.text);
        const QString type = QString::fromLatin1(kind.type);
        for (const QString& name : sorted_instance_names(kind.names))
            declarations << type + QLatin1Char(' ') + name + QLatin1Char(';');
    }
    return {definitions.join(QLatin1Char('\n')), declarations.join(QLatin1Char('\n'))};
}

} // namespace kivo
