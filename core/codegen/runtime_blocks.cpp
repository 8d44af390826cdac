#include "core/codegen/runtime_blocks.h"

namespace kivo {

bool RuntimeInstances::empty() const
{
    return on_delay.isEmpty() && off_delay.isEmpty() && pulse.isEmpty() && counters.isEmpty() &&
           edges.isEmpty();
}

QStringList sorted_instance_names(const QStringList& names) { return names; }

QStringList timer_instance_names(const RuntimeInstances& instances)
{
    return instances.on_delay + instances.off_delay + instances.pulse;
}

RuntimeClasses runtime_classes(const RuntimeInstances&) { return {}; }

} // namespace kivo
