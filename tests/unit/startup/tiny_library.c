/* Loaded by the text-shaping library tests in place of HarfBuzz. */
int zelvo_tiny_answer(void) { return 42; }
