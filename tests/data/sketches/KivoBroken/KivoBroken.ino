// Does not compile: the toolchain must report it.
void setup() { undefined_function_here(); }
void loop() {}
