function soak_session(slot, sessions, id, first, count, seed, timeout)
%SOAK_SESSION  One session of scripts/soak: COUNT exchanges through
%   vantrix_exchange, each request its own, each answer checked against it.
%   Prints one line per exchange, "<outcome> <sequence> <seconds>", where
%   the outcome is own, noisy (the device's answer to this very request,
%   with noise in front), wrong, or the identifier of the error raised.
%   SLOT (0 to SESSIONS - 1) sets the first payload byte's class: sessions
%   never share a first payload byte, which alone decides a short answer.
%   Sequence numbers run from FIRST; ID is written into long payloads.
%   After vantrix:noServer or vantrix:badReply it waits 50 ms before the
%   next exchange.
rand('twister', seed);
classes = floor(158 / sessions);
for k = 0:count - 1
  sequence = first + k;
  p0 = 1 + slot + sessions * mod(sequence, classes);
  if rand() < 0.5
    filler = floor(rand(1, floor(rand() * 8)) * 256);
    payload = [p0, filler];
    request = vantrix_request(17, payload);
    expected = p0 + 1;
  else
    total = 5 + floor(rand() * 124);
    payload = [p0, mod(id, 256), mod(floor(sequence ./ [65536 256 1]), 256), ...
               floor(rand(1, total - 5) * 256)];
    request = vantrix_request(18, payload);
    n = min(numel(payload), 124);
    expected = [2, p0, n, payload(1:n), mod(p0 + n + sum(payload(1:n)), 256)];
  end
  noise = 160 + mod(p0, 32);
  started = tic;
  try
    answer = vantrix_exchange(request, 'Timeout', timeout);
    elapsed = toc(started);
    if isequal(answer, expected)
      outcome = 'own';
    elseif ~isempty(answer) && answer(1) == noise
      outcome = 'noisy';
    else
      outcome = 'wrong';
      fprintf(stderr, 'wrong answer: request %s got %s expected %s\n', mat2str(request), ...
              mat2str(answer), mat2str(expected));
    end
  catch err
    elapsed = toc(started);
    outcome = err.identifier;
    if isempty(strfind(outcome, 'vantrix:'))
      fprintf(stderr, 'error %s: %s\n', outcome, err.message);
      outcome = 'other';
    end
  end
  printf('%s %d %.4f\n', outcome, sequence, elapsed);
  fflush(stdout);
  if strcmp(outcome, 'vantrix:noServer') || strcmp(outcome, 'vantrix:badReply')
    % No server (killed, not yet started again), or no port (pulled, not
    % yet back): raised at once, so wait a little, as a user's loop would,
    % rather than run through the count before the next disruption's turn.
    pause(0.05);
  end
end
printf('done\n');
fflush(stdout);
end
