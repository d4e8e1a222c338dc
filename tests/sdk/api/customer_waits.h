/* How long the C programs of the SDK's users give what they expect to come: the time-out of a
   request whose answer they expect (ms) and their longest wait for a result (s). A minute, long
   against the delays of a busy machine, and nothing when the answer comes. */
#ifndef CUSTOMER_WAITS_H
#define CUSTOMER_WAITS_H

#define ANSWER_MS 60000
#define ANSWER_S 60

#endif
