#include "core/codegen/runtime_blocks.h"

#include "core/model/json.h"

#include <algorithm>

namespace kivo {

namespace {

// Each structure is one line of the sketch. Elapsed times are unsigned 32-bit differences,
// so they stay right across the wrap of millis(). ET saturates instead of wrapping after
// about 49.7 days of uninterrupted timing: a TON output then stays on and a TOF output
// stays off until the input changes.
const char* const TON_TEXT =
    "struct KIVO_TON { bool IN=false; bool Q=false; bool EN=false; bool TT=false; bool DN=false; "
    "bool last=false; uint32_t ET=0; uint32_t PT=0; unsigned long t0=0; "
    "void update(bool in,unsigned long pt){ IN=in; EN=in; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(in&&!last){ t0=now; ET=0; } "
    "if(!in){ Q=false; DN=false; TT=false; ET=0; t0=now; } "
    "else { uint32_t e=(uint32_t)(now-t0); if(ET==0xFFFFFFFFUL||e<ET) e=0xFFFFFFFFUL; ET=e; "
    "Q=(ET>=PT); DN=Q; TT=!Q; } "
    "last=in; } };";

const char* const TOF_TEXT =
    "struct KIVO_TOF { bool IN=false; bool Q=false; bool EN=false; bool TT=false; bool DN=false; "
    "bool last=false; bool seen=false; uint32_t ET=0; uint32_t PT=0; unsigned long t0=0; "
    "void update(bool in,unsigned long pt){ IN=in; EN=true; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(in){ seen=true; Q=true; DN=true; TT=false; ET=0; t0=now; } "
    "else if(seen){ if(last){ t0=now; ET=0; } "
    "uint32_t e=(uint32_t)(now-t0); if(ET==0xFFFFFFFFUL||e<ET) e=0xFFFFFFFFUL; ET=e; "
    "Q=(ET<PT); DN=Q; TT=Q; } "
    "last=in; } };";

const char* const TP_TEXT =
    "struct KIVO_TP { bool IN=false; bool Q=false; bool EN=false; bool TT=false; bool DN=false; "
    "bool last=false; uint32_t ET=0; uint32_t PT=0; unsigned long t0=0; "
    "void update(bool in,unsigned long pt){ IN=in; EN=true; PT=(uint32_t)pt; unsigned long "
    "now=millis(); "
    "if(in&&!last){ Q=true; ET=0; t0=now; } "
    "if(Q){ ET=(uint32_t)(now-t0); if(ET>=PT) Q=false; } else { ET=0; } "
    "DN=Q; TT=Q; last=in; } };";

// CV saturates at the int32_t limits rather than overflowing.
const char* const COUNTER_TEXT =
    "struct KIVO_COUNTER { int32_t CV=0; int32_t PV=0; bool Q=false; bool DN=false; bool "
    "last=false; "
    "void up(bool in,bool reset,int32_t pv){ PV=pv; "
    "if(reset){ CV=0; Q=false; } "
    "else if(in&&!last){ if(CV!=(int32_t)0x7FFFFFFFL) CV=CV+1; Q=(CV>=pv); } "
    "DN=Q; last=in; } "
    "void down(bool in,bool load,int32_t pv){ PV=pv; "
    "if(load){ CV=pv; Q=(CV<=0); } "
    "else if(in&&!last){ if(CV!=(int32_t)(-0x7FFFFFFFL-1)) CV=CV-1; Q=(CV<=0); } "
    "DN=Q; last=in; } };";

const char* const EDGE_TEXT = "struct KIVO_EDGE { bool last=false; bool Q=false; "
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

QStringList timer_instance_names(const RuntimeInstances& instances)
{
    return sorted_instance_names(instances.on_delay + instances.off_delay + instances.pulse);
}

RuntimeClasses runtime_classes(const RuntimeInstances& instances)
{
    struct Kind
    {
        const QStringList& names;
        const char* type;
        const char* text;
    };
    const Kind kinds[] = {
        {instances.on_delay, "KIVO_TON", TON_TEXT},
        {instances.off_delay, "KIVO_TOF", TOF_TEXT},
        {instances.pulse, "KIVO_TP", TP_TEXT},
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
