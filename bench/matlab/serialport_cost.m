% For each request of REQUESTS (a cell), times CALLS(k) exchanges made by
% Octave itself on the terminal PORT with instrument-control's serialport
% (write the frame, read the answer of ANSWER_BYTES(k) bytes) and prints
% the median in microseconds: "serialport NAME <us>", NAME from NAMES.
% FIRST(k) is the answer's first byte.
function status = serialport_cost(port, names, requests, answer_bytes, first, calls)
  status = 1;
  pkg('load', 'instrument-control');
  line = serialport(port, 'BaudRate', 115200, 'Timeout', 1);
  for s = 1:numel(requests)
    frame = uint8(requests{s});
    times = zeros(1, calls(s));
    for k = 1:calls(s)
      started = tic;
      write(line, frame);
      answer = read(line, answer_bytes(s));
      times(k) = toc(started);
      if numel(answer) ~= answer_bytes(s) || double(answer(1)) ~= first(s)
        fprintf('serialport read %s, not %d bytes starting with %d\n', mat2str(answer), ...
                answer_bytes(s), first(s));
        return;
      end
    end
    fprintf('serialport %s %.1f\n', names{s}, median(times) * 1e6);
  end
  clear line;
  status = 0;
end
