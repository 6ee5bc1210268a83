// Emission is kept up to this much in the G-buffer's eight bits (the tone curve's white lies
// near 3, so brighter emitters differ only in their bloom).
const float EMISSION_RANGE = 8.0;
