/* A small library for the dynamic-library tests. */
__attribute__((visibility("default"))) int zrn_test_answer(void) { return 42; }
__attribute__((visibility("default"))) int zrn_test_value = 7;
